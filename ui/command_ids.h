#pragma once
// Command numbers of the menu, toolbar, accelerators and drive buttons, and the window
// messages between the frame, the view and the workers.
#include <cstdint>

constexpr uint32_t ID_EXECUTE_REFLECT = 32771;
constexpr uint32_t ID_EXECUTE_CANCEL = 32772;
constexpr uint32_t ID_PARTITION_CREATE = 32773;
constexpr uint32_t ID_PARTITION_DELETE = 32774;
constexpr uint32_t ID_PARTITION_REFORMAT = 32775;
constexpr uint32_t ID_PARTITION_CREATE_EXTENDED = 32776;
constexpr uint32_t ID_PARTITION_LABEL = 32777;
constexpr uint32_t ID_VOLUME_FORMAT = 32778;
constexpr uint32_t ID_VOLUME_CONVERT = 32779;
constexpr uint32_t ID_VOLUME_EJECT = 32780;
constexpr uint32_t ID_VOLUME_ASSIGN = 32781;
constexpr uint32_t ID_NEXT_SELECTION = 32782;
constexpr uint32_t ID_PREVIOUS_SELECTION = 32783;
constexpr uint32_t ID_DRIVE_BUTTON_FIRST = 32800;
constexpr uint32_t ID_DRIVE_BUTTON_LAST = 32831;

constexpr uint32_t ID_APP_ABOUT = 57664;
constexpr uint32_t ID_APP_EXIT = 57665;
constexpr uint32_t ID_HELP_INDEX = 57666;
constexpr uint32_t ID_HELP_USING = 57667;
constexpr uint32_t ID_CONTEXT_HELP = 57668;
constexpr uint32_t ID_HELP = 57669;
constexpr uint32_t ID_DEFAULT_HELP = 57670;
constexpr uint32_t ID_NEXT_PANE = 57680;
constexpr uint32_t ID_PREV_PANE = 57681;

constexpr uint32_t ID_INDICATOR_CAPS = 59137;
constexpr uint32_t ID_INDICATOR_NUM = 59138;
constexpr uint32_t ID_INDICATOR_SCRL = 59139;
constexpr uint32_t AFX_IDW_TOOLBAR = 59392;
constexpr uint32_t AFX_IDW_STATUS_BAR = 59393;
constexpr uint32_t ID_INFORMATION_BAR = 1225;

constexpr uint32_t WM_MO_REFLECT = 1224;
constexpr uint32_t WM_MO_HELP_CONTEXT = 1226;
