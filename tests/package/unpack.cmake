# Unpacks ZIP into a fresh folder DIR, as a user unpacks the release zip.
#   cmake -DZIP=<file> -DDIR=<folder> -P unpack.cmake
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
file(ARCHIVE_EXTRACT INPUT "${ZIP}" DESTINATION "${DIR}")
