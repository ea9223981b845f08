// The states of the boot, in their order: the loading screen shows its
// "Checking version ..." text while the state comes before CHECK_STATUS.
#pragma once

enum class ShellStatus {
    NEW,
    RETRY,
    WAIT_VER,
    GET_APK,
    WAIT_APK,
    GET_DESK,
    GET_IOS,
    WAIT_DESK,
    LOAD_CONFIG,
    GET_DOWNLOAD_LIST,
    START_DOWNLOAD,
    CHECK_STATUS,
    PROCESSING,
    COMPLETED,
    EXIT,
};

// The state's name as written above ("WAIT_VER").
constexpr const char* shellStatusName(ShellStatus status) {
    switch (status) {
        case ShellStatus::NEW: return "NEW";
        case ShellStatus::RETRY: return "RETRY";
        case ShellStatus::WAIT_VER: return "WAIT_VER";
        case ShellStatus::GET_APK: return "GET_APK";
        case ShellStatus::WAIT_APK: return "WAIT_APK";
        case ShellStatus::GET_DESK: return "GET_DESK";
        case ShellStatus::GET_IOS: return "GET_IOS";
        case ShellStatus::WAIT_DESK: return "WAIT_DESK";
        case ShellStatus::LOAD_CONFIG: return "LOAD_CONFIG";
        case ShellStatus::GET_DOWNLOAD_LIST: return "GET_DOWNLOAD_LIST";
        case ShellStatus::START_DOWNLOAD: return "START_DOWNLOAD";
        case ShellStatus::CHECK_STATUS: return "CHECK_STATUS";
        case ShellStatus::PROCESSING: return "PROCESSING";
        case ShellStatus::COMPLETED: return "COMPLETED";
        case ShellStatus::EXIT: return "EXIT";
    }
    return "?";
}
