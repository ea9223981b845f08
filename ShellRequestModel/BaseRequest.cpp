/*
 * Emits BaseRequest's game-server record definitions from util/RecordCodecDefinition.h.
 */
#include "ShellRequestModel/BaseRequest.h"

#include "util/RecordCodecDefinition.h"

KR_GAMESERVER_RECORD(BaseRequest);
