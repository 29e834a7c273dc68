#pragma once
// Free and used sector extents over one range, in address order, without gaps or
// overlaps. The editor and the view builder use it to find free space and to check
// that what they place fits.
#include <cstdint>

class CExtentList {
 public:
  CExtentList(uint32_t firstSector, uint32_t length);
  ~CExtentList();
  CExtentList(const CExtentList&) = delete;
  CExtentList& operator=(const CExtentList&) = delete;

  // Every operation returns 1 when done and 0 when it fails; a failure sets the error
  // flag, which only Reset clears, so callers test the flags once after a series.
  int Reset(uint32_t firstSector, uint32_t length);
  int Allocate(uint32_t firstSector, uint32_t length, int tag);
  // length 0 and tag -1 match any extent that starts at firstSector.
  int Free(uint32_t firstSector, uint32_t length = 0, int tag = -1);
  int Release(uint32_t firstSector, uint32_t length, int tag);
  // The n-th free extent in address order; 0 when there is none. Running past the end is
  // how callers count, so it does not count as an error.
  int GetFree(int n, uint32_t* firstSector, uint32_t* length) const;

  int Error() const { return error_; }
  int OutOfMemory() const { return outOfMemory_; }

 private:
  struct Node {
    Node* next;
    uint32_t first;
    uint32_t length;
    int used;
    int tag;
  };

  void Clear();
  Node* SplitOut(uint64_t first, uint64_t length, int used);
  int Fail();

  Node* head_ = nullptr;
  int error_ = 0;
  int outOfMemory_ = 0;
};
