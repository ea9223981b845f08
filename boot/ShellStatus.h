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
