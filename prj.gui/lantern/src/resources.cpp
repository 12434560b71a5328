/*
 * Registers the compiled-in resource bundle once, however often it is called.
 */
#include "resources.h"

#include <QtGlobal>

static void registerLanternResources() { Q_INIT_RESOURCE(lantern); }

void initLanternResources() {
  static const bool done = (registerLanternResources(), true);
  (void)done;
}
