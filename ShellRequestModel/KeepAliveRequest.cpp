/*
 * Emits KeepAliveRequest's game-server record definitions from util/RecordCodecDefinition.h.
 */
#include "ShellRequestModel/KeepAliveRequest.h"

#include "util/RecordCodecDefinition.h"

KR_GAMESERVER_RECORD(KeepAliveRequest);
