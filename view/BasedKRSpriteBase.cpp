/*
 * Releases the owned texture; afterwards the drawable holds none.
 */
#include "view/BasedKRSpriteBase.h"

void BasedKRSpriteBase::dispose() { texture.reset(); }
