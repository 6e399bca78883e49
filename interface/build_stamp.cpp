// The module's build date ("Mmm dd yyyy") and time ("hh:mm:ss"). The build touches the header
// below at every build, so this file is compiled, and the texts taken, each time the module is
// built.
#include "build_stamp_trigger.h"

extern const char kBuildDate[12] = __DATE__;
extern const char kBuildTime[9] = __TIME__;
