# Writes the module's build date ("Mmm dd yyyy", the day space-padded) and time ("hh:mm:ss") to
# OUTPUT. The build runs this whenever the module's code changed, so the stamp is the time of
# the build that made the module. SOURCE_DATE_EPOCH, when set, fixes both for reproducible builds.
# Both are in UTC, and the month's name is the English one whatever the locale, so that neither
# the build machine's time zone nor its language changes the module.
# One reading, so that the date and the time are of the same instant.
string(TIMESTAMP now "%m;%d;%Y;%H:%M:%S" UTC)
list(GET now 0 month_number)
list(GET now 1 day)
list(GET now 2 year)
list(GET now 3 clock)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR month_index "${month_number} - 1")
list(GET months ${month_index} month)
string(REGEX REPLACE "^0" " " day "${day}")
set(text "// Made by the build: the module's build date and time.
extern const char kBuildDate[12] = \"${month} ${day} ${year}\";
extern const char kBuildTime[9] = \"${clock}\";
")
# Written under a name of its own and renamed into place: with make, each object library that
# compiles the stamp runs this command, possibly at the same time.
string(RANDOM LENGTH 12 unique)
file(WRITE "${OUTPUT}.${unique}" "${text}")
file(RENAME "${OUTPUT}.${unique}" "${OUTPUT}")
