#pragma once
// Every number the program refers to by name: messages and questions of the string table,
// commands of the menu, toolbar and drive buttons, help topics, dialogs and their controls,
// and the window messages between the frame, the view and the workers. One name per number;
// the front ends (window and command line) and the core include this header.
#include <cstdint>

#include "media/media_messages.h"

// Messages (the string table's 160-179, 185, 210).
constexpr int32_t MSG_DRIVER_INIT_FAILED = 160;
constexpr int32_t MSG_ALREADY_RUNNING = 161;
constexpr int32_t MSG_NOT_WINDOWS_NT = 162;
constexpr int32_t MSG_NOT_ADMINISTRATOR = 163;
constexpr int32_t MSG_INVALID_SIZE = 168;
constexpr int32_t MSG_LABEL_SYNTAX = 169;
constexpr int32_t MSG_FORMAT_FAILED = 170;
constexpr int32_t MSG_NO_LETTER_ASSIGNED = 171;
constexpr int32_t MSG_EJECT_FAILED = 172;
constexpr int32_t MSG_EXIT_DENIED = 173;
constexpr int32_t MSG_VOLUME_ID_SYNTAX = 174;
constexpr int32_t MSG_ASSIGN_FAILED = 175;
constexpr int32_t MSG_REGISTRY_FAILED = 176;
constexpr int32_t MSG_FAT_TOO_LARGE = 177;
// Shown by the edit commands when the layout editor refuses an edit, with the command's
// help topic current.
constexpr int32_t MSG_EDIT_REFUSED = 179;
constexpr int32_t MSG_EXIT_WITH_PENDING = 185;
constexpr int32_t MSG_LETTERS_CHANGED = 210;

// Questions.
constexpr int32_t QST_CANCEL_ALL = 180;
constexpr int32_t QST_CONVERT_TO_DOS = 181;
constexpr int32_t QST_CONVERT_TO_NT = 182;
constexpr int32_t QST_EJECT = 183;
constexpr int32_t QST_EJECT_PENDING = 184;
// "all data ... will be lost": a reflect of a new format, and a restore.
constexpr int32_t QST_ALL_DATA_LOST = 186;
constexpr int32_t QST_REFLECT_PARTITIONS = 187;
constexpr int32_t QST_ASSIGN = 188;
constexpr int32_t QST_DELETE_PARTITION = 189;
constexpr int32_t QST_DELETE_LOGICAL = 190;
constexpr int32_t QST_UNSUPPORTED_LAYOUT = 212;
// Shown before a question whose Yes formats a medium that holds another system's data.
constexpr int32_t MSG_HOLDS_DATA = 217;
// The Format dialog's OK of S-FPD on a disk too small for a FAT16 super-floppy.
constexpr int32_t MSG_SUPER_FLOPPY_TOO_SMALL = 218;

// Strings the program refers to by name.
constexpr uint32_t IDR_MAINFRAME = 128;
constexpr uint32_t IDS_IN_PHYSICAL_FORMATTING = 200;
constexpr uint32_t IDS_IN_FORMATTING = 201;
constexpr uint32_t IDS_MAP_FORMAT_FAILED = 202;
constexpr uint32_t IDS_PRIMARY_PARTITION = 203;
// Why a command is greyed (after its prompt).
constexpr uint32_t IDS_WHY_NO_SELECTION = 230;
constexpr uint32_t IDS_WHY_NOTHING_CHANGED = 231;
constexpr uint32_t IDS_WHY_NO_FREE_LETTER = 232;
constexpr uint32_t IDS_WHY_AREA_TOO_SMALL = 233;
constexpr uint32_t IDS_WHY_TABLE_FULL = 234;
constexpr uint32_t IDS_WHY_EDIT_PENDING = 235;
constexpr uint32_t IDS_WHY_NOT_OFFERED = 236;
constexpr uint32_t IDS_REFLECT_WRITTEN = 237;
constexpr uint32_t IDS_WHY_NOTHING_TO_UNDO = 238;
constexpr uint32_t IDS_WHY_NOT_EDITABLE = 239;
// Under message 161: what holds the machine and how to end it.
constexpr uint32_t IDS_HELD_BY_WINDOW = 260;
constexpr uint32_t IDS_HELD_BY_COMMAND = 261;
// The size of a pending super-floppy on a medium not yet physically formatted, whose sector
// count the drive tells only after that format: short (information bar), long (map box).
constexpr uint32_t IDS_SIZE_WHOLE_MEDIUM = 262;
constexpr uint32_t IDS_SIZE_AFTER_PHYSICAL_FORMAT = 263;
constexpr uint32_t IDS_LOGICAL_DRIVE = 204;
constexpr uint32_t IDS_LABEL_FOR_VOLUME = 213;
constexpr uint32_t IDS_CAPTION_ERROR = 214;
constexpr uint32_t IDS_CAPTION_WARNING = 215;
constexpr uint32_t IDS_CAPTION_CONFIRM = 216;
constexpr uint32_t IDS_IDLE_PROMPT = 57345;

// Commands of the menu, toolbar, accelerators and drive buttons.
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
// Takes back the last step of the pending edit.
constexpr uint32_t ID_EDIT_UNDO = 32784;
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

// Help topics: a command's is HELP_COMMAND_BASE + its number, a dialog's HELP_DIALOG_BASE +
// its resource number.
constexpr int32_t HELP_COMMAND_BASE = 0x10000;
constexpr int32_t HELP_DIALOG_BASE = 0x20000;
// A question asked outside any command (211 and 212 when a drive is opened) has the topic
// of its own message: HELP_PROMPT_BASE + its number.
constexpr int32_t HELP_PROMPT_BASE = 0x30000;
// Controls of the main view, for the help mode's click: every drive button shares the topic
// of drive 0's command, every partition map one topic of its own.
constexpr int32_t HELP_CONTROL_BASE = 0x50000;
constexpr int32_t HID_DRIVE_BUTTON = HELP_COMMAND_BASE + 32800;
constexpr int32_t HID_PARTITION_MAP = HELP_CONTROL_BASE + 1226;
constexpr int32_t HID_EXECUTE_REFLECT = HELP_COMMAND_BASE + ID_EXECUTE_REFLECT;
constexpr int32_t HID_EXECUTE_CANCEL = HELP_COMMAND_BASE + ID_EXECUTE_CANCEL;
constexpr int32_t HID_PARTITION_DELETE = HELP_COMMAND_BASE + ID_PARTITION_DELETE;
constexpr int32_t HID_VOLUME_CONVERT = HELP_COMMAND_BASE + ID_VOLUME_CONVERT;
constexpr int32_t HID_VOLUME_EJECT = HELP_COMMAND_BASE + ID_VOLUME_EJECT;
constexpr int32_t HID_EDIT_UNDO = HELP_COMMAND_BASE + ID_EDIT_UNDO;
// The question before deleting a logical drive has a topic of its own.
constexpr int32_t HID_DELETE_LOGICAL = 98369;
constexpr int32_t HID_APP_EXIT = HELP_COMMAND_BASE + ID_APP_EXIT;

// Dialogs.
constexpr uint32_t IDD_CREATE_PRIMARY = 131;
constexpr uint32_t IDD_LABEL = 134;
constexpr uint32_t IDD_ASSIGN_DRIVE = 135;
constexpr uint32_t IDD_CREATE_LOGICAL = 136;
constexpr int32_t HID_ASSIGN_DRIVE = HELP_DIALOG_BASE + IDD_ASSIGN_DRIVE;

// Controls of the dialogs.
constexpr int IDC_STATIC = -1;
constexpr int IDC_HELP_BUTTON = 1000;
constexpr int IDC_PHYSICAL = 1001;
constexpr int IDC_QUICK = 1002;
constexpr int IDC_FORMAT_TYPE = 1004;
constexpr int IDC_VOLUME_ID = 1005;
constexpr int IDC_VOLUME_ID_TEXT = 1006;
constexpr int IDC_FILE_SYSTEM = 1009;
constexpr int IDC_LABEL = 1011;
constexpr int IDC_MAXIMUM = 1013;
constexpr int IDC_ASSIGNED = 1024;
constexpr int IDC_FREE = 1025;
constexpr int IDC_ADD = 1026;
constexpr int IDC_REMOVE = 1027;
constexpr int IDC_SIZE = 1029;
constexpr int IDC_MINIMUM = 1036;

// Window messages.
constexpr uint32_t WM_COMMAND = 0x0111;
// Worker to view: wParam the drive index, lParam MO_REFLECT_PHYSICAL_FORMAT_ENDED when the
// physical format of a reflect has ended (sent), else the reflect's result (posted at its end).
constexpr uint32_t WM_MO_REFLECT = 1224;
constexpr int64_t MO_REFLECT_PHYSICAL_FORMAT_ENDED = 0x80;
constexpr uint32_t WM_MO_HELP_CONTEXT = 1226;
