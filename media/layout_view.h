#pragma once
// The display list of one drive: partitions, volumes and the free areas in which
// something may be created, in medium order, each with the commands allowed on it.
// Built from the media record alone, never drawn here.
#include <cstdint>
#include <type_traits>

#include "media/mo_media_info.h"

// Command flags of an item.
constexpr uint32_t CMD_DELETE = 1;
constexpr uint32_t CMD_CREATE = 2;
constexpr uint32_t CMD_LABEL = 4;
constexpr uint32_t CMD_REFORMAT = 8;
constexpr uint32_t CMD_CREATE_EXTENDED = 16;
constexpr uint32_t CMD_CONVERT = 32;

constexpr uint32_t MO_MAX_LAYOUT_ITEMS = 32;

struct MO_LAYOUT_ITEM {
  uint32_t commands;
  uint32_t width;  // pixels; left 0 here, the partition map fills it
  uint32_t logical;
  uint32_t quick;
  uint32_t slot;  // PC-AT: table * 4 + entry; NSR: partition index
  uint32_t fileSystem;
  char label[MO_LABEL_SIZE];
  uint32_t letter;  // 0 none, else 'A' + letter
  uint32_t sectors;
  uint32_t firstSector;
};

struct MO_LAYOUT_VIEW {
  uint32_t totalSectors;
  uint32_t bytesPerSector;
  uint32_t sectorsPerTrack;
  uint32_t tracksPerCylinder;
  uint8_t wasUnformatted;
  uint8_t notEditable;
  uint8_t physicalFormat;
  uint8_t newLayout;
  uint8_t quickFormat;
  uint8_t changed;
  char volumeLabel[MO_VOLUME_ID_SIZE];
  uint32_t formatType;
  uint32_t itemCount;
  MO_LAYOUT_ITEM items[MO_MAX_LAYOUT_ITEMS];
};

static_assert(std::is_trivially_copyable_v<MO_LAYOUT_VIEW>);

// Clears the view and fills it from the record.
void BuildView(const MO_MEDIA_INFO& info, MO_LAYOUT_VIEW& view);
// Letter index of the n-th volume (from 0) of the medium; 0 when it has none.
uint32_t LetterOfVolume(const MO_MEDIA_INFO& info, uint32_t n);
// Adds a free area; with a full list it takes the place of the smallest free area that is
// smaller than itself, or is dropped.
void AddFreeItem(MO_LAYOUT_VIEW& view, uint32_t firstSector, uint32_t sectors, uint32_t slot,
                 uint32_t commands, uint32_t logical);
// Orders the items by first sector; equal ones keep their order.
void SortItems(MO_LAYOUT_VIEW& view);
