/*
 * Forwards each OK click to the screen's confirmMessage(), ignoring the event.
 */
#include "boot/MessageOkListener.h"

#include "boot/ScreenClass.h"

void MessageOkListener::clicked(fw::InputEvent&, float, float) { screen_.confirmMessage(); }
