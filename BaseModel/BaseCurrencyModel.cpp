/*
 * Expands KR_GAMESERVER_RECORD for BaseCurrencyModel, whose fields its KR_RECORD line lists.
 */
#include "BaseModel/BaseCurrencyModel.h"

#include "util/RecordCodecDefinition.h"

KR_GAMESERVER_RECORD(BaseCurrencyModel);
