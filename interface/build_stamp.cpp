// The module's build date ("Mmm dd yyyy") and time ("hh:mm:ss"). The build touches the header
// below before every link, so this file is compiled, and the texts taken, each time.
#include "build_stamp_trigger.h"

extern const char kBuildDate[12] = __DATE__;
extern const char kBuildTime[9] = __TIME__;
