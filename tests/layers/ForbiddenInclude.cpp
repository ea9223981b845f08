// Built only by the test layers_refuse_a_forbidden_include: the drawing
// widgets (view/) do not depend on the boot, so this include must not be
// found.
#include "boot/ScreenClass.h"
