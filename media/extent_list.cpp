#include "media/extent_list.h"

#include <new>

namespace {
uint64_t EndOf(uint64_t first, uint64_t length) { return first + length; }
}  // namespace

CExtentList::CExtentList(uint32_t firstSector, uint32_t length) { Reset(firstSector, length); }

CExtentList::~CExtentList() { Clear(); }

void CExtentList::Clear() {
  while (head_) {
    Node* next = head_->next;
    delete head_;
    head_ = next;
  }
}

int CExtentList::Fail() {
  error_ = 1;
  return 0;
}

int CExtentList::Reset(uint32_t firstSector, uint32_t length) {
  Clear();
  error_ = 0;
  outOfMemory_ = 0;
  if (length == 0) return 1;
  head_ = new (std::nothrow) Node{nullptr, firstSector, length, 0, 0};
  if (!head_) {
    error_ = outOfMemory_ = 1;
    return 0;
  }
  return 1;
}

// Finds the one extent in the wanted state that holds [first, first + length) and cuts it
// so that the range is a node of its own; the pieces cut off keep the state, with tag 0.
CExtentList::Node* CExtentList::SplitOut(uint64_t first, uint64_t length, int used) {
  // An empty range marks nothing and would leave a zero-length node behind.
  if (length == 0) return nullptr;
  const uint64_t end = EndOf(first, length);
  for (Node* node = head_; node; node = node->next) {
    if (node->first > first) return nullptr;
    const uint64_t nodeEnd = EndOf(node->first, node->length);
    if (nodeEnd < end) continue;
    if (node->used != used) return nullptr;
    if (node->first < first) {
      Node* rest = new (std::nothrow) Node{node->next, static_cast<uint32_t>(first),
                                           static_cast<uint32_t>(nodeEnd - first), used, 0};
      if (!rest) {
        outOfMemory_ = 1;
        return nullptr;
      }
      node->length = static_cast<uint32_t>(first - node->first);
      node->tag = 0;
      node->next = rest;
      node = rest;
    }
    if (node->length > length) {
      Node* tail = new (std::nothrow) Node{node->next, static_cast<uint32_t>(end),
                                           static_cast<uint32_t>(node->length - length), used, 0};
      if (!tail) {
        outOfMemory_ = 1;
        return nullptr;
      }
      node->length = static_cast<uint32_t>(length);
      node->next = tail;
    }
    return node;
  }
  return nullptr;
}

int CExtentList::Allocate(uint32_t firstSector, uint32_t length, int tag) {
  Node* node = SplitOut(firstSector, length, 0);
  if (!node) return Fail();
  node->used = 1;
  node->tag = tag;
  return 1;
}

int CExtentList::Release(uint32_t firstSector, uint32_t length, int tag) {
  Node* node = SplitOut(firstSector, length, 1);
  if (!node) return Fail();
  node->tag = tag;
  return Free(firstSector, length, -1);
}

int CExtentList::Free(uint32_t firstSector, uint32_t length, int tag) {
  Node* prev = nullptr;
  Node* node = head_;
  while (node && node->first != firstSector) {
    prev = node;
    node = node->next;
  }
  if (!node || !node->used) return Fail();
  if (length != 0 && length != node->length) return Fail();
  if (tag != -1 && tag != node->tag) return Fail();
  node->used = 0;
  node->tag = 0;
  Node* next = node->next;
  if (next && !next->used && next->first == EndOf(node->first, node->length)) {
    node->length += next->length;
    node->next = next->next;
    delete next;
  }
  if (prev && !prev->used && EndOf(prev->first, prev->length) == firstSector) {
    prev->length += node->length;
    prev->next = node->next;
    delete node;
  }
  return 1;
}

int CExtentList::GetFree(int n, uint32_t* firstSector, uint32_t* length) const {
  if (n < 0) return 0;
  for (const Node* node = head_; node; node = node->next) {
    if (node->used) continue;
    if (n-- == 0) {
      if (firstSector) *firstSector = node->first;
      if (length) *length = node->length;
      return 1;
    }
  }
  return 0;
}
