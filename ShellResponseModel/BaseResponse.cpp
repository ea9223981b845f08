/*
 * Emits BaseResponse's game-server record definitions from util/RecordCodecDefinition.h.
 */
#include "ShellResponseModel/BaseResponse.h"

#include "util/RecordCodecDefinition.h"

KR_GAMESERVER_RECORD(BaseResponse);
