// The game server's protocol codes, published to the modules: command codes
// for a message's "cmd", status codes for a response's "sts" and message types
// for a message's "mtype". The client itself uses none of them.
//
// The three sizes at the end are published values only: the framing uses a
// 12-byte header and bounds bodies on its own (BaseModel/PacketFrameReader.h).
#pragma once

#include <cstdint>

// Every member is a static constexpr std::int32_t, so a code can serve as a switch label and be
// compared directly with the int32 command that formatToString extracts from "cmd". Codes are
// unique within each group but not across groups: 0 is REQUEST_CONNECT, STATUS_RESULT_OK and
// MESSAGE_TYPE_ERROR at once, so a bare code does not tell which group it belongs to.
class Protocols {
public:
    // Command codes. COMMAND_GAME_INFO (8) and COMMAND_GAMEINFO (17) are two
    // distinct codes; 9 to 11 and 20 to 89 have no name.
    static constexpr std::int32_t REQUEST_CONNECT = 0;
    // Codes 1 to 8 run without gaps, as do the jackpot codes 12 to 16.
    static constexpr std::int32_t COMMAND_LOGIN = 1;
    static constexpr std::int32_t COMMAND_LOGOUT = 2;
    static constexpr std::int32_t COMMAND_ENTERLOBBY = 3;
    static constexpr std::int32_t COMMAND_JOINGAME = 4;
    static constexpr std::int32_t COMMAND_NEWGAME = 5;
    static constexpr std::int32_t COMMAND_DEALGAME = 6;
    static constexpr std::int32_t COMMAND_CHANGE_PASSWORD = 7;
    static constexpr std::int32_t COMMAND_GAME_INFO = 8;
    static constexpr std::int32_t COMMAND_JACKPOTCHECK = 12;
    static constexpr std::int32_t COMMAND_JACKPOTCLAIM = 13;
    static constexpr std::int32_t COMMAND_JACKPOTCONTRIBUTE = 14;
    static constexpr std::int32_t COMMAND_JACKPOTAMOUNT = 15;
    static constexpr std::int32_t COMMAND_JACKPOTBROADCAST = 16;
    // COMMAND_GAMEINFO sits between the jackpot codes and the two redirection codes 18 and 19,
    // which close the low block.
    static constexpr std::int32_t COMMAND_GAMEINFO = 17;
    static constexpr std::int32_t COMMAND_REDIRECT = 18;
    static constexpr std::int32_t COMMAND_GET_REDIRECTION = 19;
    // From 90 the codes run without a gap up to 111, the highest command code.
    static constexpr std::int32_t COMMAND_KEEPALIVE = 90;
    static constexpr std::int32_t COMMAND_NOTIFY = 91;
    static constexpr std::int32_t COMMAND_KILL = 92;
    static constexpr std::int32_t COMMAND_LOCKOUT = 93;
    static constexpr std::int32_t COMMAND_TOP_UP = 94;
    static constexpr std::int32_t COMMAND_WITHDRAW = 95;
    static constexpr std::int32_t COMMAND_OK_EXIT = 96;
    static constexpr std::int32_t COMMAND_OK_JOIN_TABLE = 97;
    static constexpr std::int32_t COMMAND_OK_JOIN_BROADCAST = 98;
    static constexpr std::int32_t COMMAND_OK_CHANGE_AMOUNT = 99;
    // Codes 100 and above exceed two decimal digits, so a "cmd" text for them is at least three
    // characters long.
    static constexpr std::int32_t COMMAND_OK_CHANGE_GUN = 100;
    static constexpr std::int32_t COMMAND_OK_SHOOT = 101;
    static constexpr std::int32_t COMMAND_OK_NEW_MISSION = 102;
    static constexpr std::int32_t COMMAND_OK_PLAYERS = 103;
    static constexpr std::int32_t COMMAND_OK_READY = 104;
    static constexpr std::int32_t COMMAND_OK_PACKAGE_SHOOT = 105;
    static constexpr std::int32_t COMMAND_OK_PACKAGE_SHOOT_BROADCAST = 106;
    static constexpr std::int32_t COMMAND_OK_SHOOT_BROADCAST = 107;
    static constexpr std::int32_t COMMAND_OK_FLAME_STRIKE_READY = 108;
    static constexpr std::int32_t COMMAND_OK_FLAME_STRIKE = 109;
    static constexpr std::int32_t COMMAND_OK_FLAME_STRIKE_BROADCAST = 110;
    static constexpr std::int32_t COMMAND_OK_PING_PONG = 111;

    // Status codes; STATUS_RESULT_OK is success.
    static constexpr std::int32_t STATUS_RESULT_OK = 0;
    // Status codes 1 to 32 run without gaps; 33 to 300 have no name.
    static constexpr std::int32_t STATUS_INVALID_COMMAND = 1;
    static constexpr std::int32_t STATUS_INVALID_USERNAME_PASSWORD = 2;
    static constexpr std::int32_t STATUS_ACCOUNT_LOCKED = 3;
    static constexpr std::int32_t STATUS_ACCOUNT_DISABLED = 4;
    static constexpr std::int32_t STATUS_ACCOUNT_SUSPENDED = 5;
    static constexpr std::int32_t STATUS_INVALID_ACCESS_TOKEN = 6;
    static constexpr std::int32_t STATUS_NOT_AUTHENTICATED = 7;
    static constexpr std::int32_t STATUS_AUTHENTICATION_TIMEOUT = 8;
    static constexpr std::int32_t STATUS_IP_ADDRESS_MISMATCH = 9;
    static constexpr std::int32_t STATUS_ALREADY_LOGGED_IN = 10;
    static constexpr std::int32_t STATUS_INVALID_GAME = 11;
    static constexpr std::int32_t STATUS_INACTIVE_GAME = 12;
    static constexpr std::int32_t STATUS_INVALID_BET = 13;
    static constexpr std::int32_t STATUS_INVALID_BET_SESSION = 14;
    static constexpr std::int32_t STATUS_INSUFFICIENT_FUND = 15;
    static constexpr std::int32_t STATUS_UNEXPECTED_BET_AMOUNT_OR_BET_OPTIONS = 16;
    static constexpr std::int32_t STATUS_INVALID_BET_OPTIONS = 17;
    static constexpr std::int32_t STATUS_JACKPOT_NOT_WON = 18;
    static constexpr std::int32_t STATUS_JACKPOT_NOT_CLAIMED = 19;
    static constexpr std::int32_t STATUS_JACKPOT_SERVICE_ERROR = 20;
    static constexpr std::int32_t STATUS_INVALID_JACKPOT = 21;
    static constexpr std::int32_t STATUS_INVALID_JACKPOT_DATA = 22;
    static constexpr std::int32_t STATUS_INVALID_JACKPOT_AMOUNT = 23;
    static constexpr std::int32_t STATUS_FORCE_CHANGE_PASSWORD = 24;
    static constexpr std::int32_t STATUS_INVALID_ACCOUNT = 25;
    static constexpr std::int32_t STATUS_PASSWORD_REQUIRE_UPPER_CASE = 26;
    static constexpr std::int32_t STATUS_PASSWORD_REQUIRE_LOWER_CASE = 27;
    static constexpr std::int32_t STATUS_PASSWORD_REQUIRE_DIGIT = 28;
    static constexpr std::int32_t STATUS_PASSWORD_NOT_MATCH = 29;
    static constexpr std::int32_t STATUS_OLD_NEW_PASSWORD_IDENTICAL = 30;
    static constexpr std::int32_t STATUS_PASSWORD_REQUIRED = 31;
    static constexpr std::int32_t STATUS_PASSWORD_MIN_LENGTH = 32;
    // The three table codes 301 to 303 form their own block; 304 to 992 have no name.
    static constexpr std::int32_t STATUS_TABLE_FULL = 301;
    static constexpr std::int32_t STATUS_TABLE_NOT_EXIST = 302;
    static constexpr std::int32_t STATUS_USER_TABLE_NOT_EXIST = 303;
    // 993 to 999 run without gaps, ending at STATUS_UNKNOWN_ERROR, the highest status code.
    static constexpr std::int32_t STATUS_UNEXPECTED_COMMAND = 993;
    static constexpr std::int32_t STATUS_SERVER_LOCKOUT = 994;
    static constexpr std::int32_t STATUS_SERVER_FULL = 995;
    static constexpr std::int32_t STATUS_TIME_OUT = 996;
    static constexpr std::int32_t STATUS_SERVER_ERROR = 997;
    static constexpr std::int32_t STATUS_INVALID_REQUEST = 998;
    static constexpr std::int32_t STATUS_UNKNOWN_ERROR = 999;

    // Message types.
    static constexpr std::int32_t MESSAGE_TYPE_ERROR = 0;
    // The three message types are 0, 1 and 2, with no gap.
    static constexpr std::int32_t MESSAGE_TYPE_INFO = 1;
    static constexpr std::int32_t MESSAGE_TYPE_WARNING = 2;

    // Published sizes.
    static constexpr std::int32_t PACKET_HEADER_SIZE = 24;
    // 5120 is 5 * 1024, but nothing here enforces it on any body.
    static constexpr std::int32_t MAX_PACKET_BODY_STREAM_SIZE = 5120;
    // A count of digits, not a byte size, unlike the two values above it.
    static constexpr std::int32_t MAX_NET_PACKET_BODY_ELEMENT_SIZE_DIGIT_COUNT = 12;

    // The deleted constructor leaves the class only as a scope for its constants, so it can never
    // be instantiated.
    Protocols() = delete;
};
