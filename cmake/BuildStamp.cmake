# Writes the module's build date ("Mmm dd yyyy", the day space-padded) and time ("hh:mm:ss") to
# OUTPUT. The build runs this whenever the module's code changed, so the stamp is the time of
# the build that made the module. SOURCE_DATE_EPOCH, when set, fixes both for reproducible builds.
string(TIMESTAMP month "%b")
string(TIMESTAMP day "%d")
string(TIMESTAMP year "%Y")
string(TIMESTAMP clock "%H:%M:%S")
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
