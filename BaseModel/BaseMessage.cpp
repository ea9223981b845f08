/*
 * Expands KR_GAMESERVER_RECORD for BaseMessage, whose fields its KR_RECORD line lists.
 */
#include "BaseModel/BaseMessage.h"

#include "util/RecordCodecDefinition.h"

KR_GAMESERVER_RECORD(BaseMessage);
