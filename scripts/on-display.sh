#!/bin/sh
# Runs a test program on the virtual X display CTest gave it: a run that offers several
# displays (scripts/test.sh) names each one a "xdisplay" resource whose id is the display's
# number, and CTest hands a test its share as CTEST_RESOURCE_GROUP_0_XDISPLAY="id:<n>,slots:1".
# Without that the program keeps the DISPLAY it has.
#   on-display.sh <program> [<argument>...]
case "${CTEST_RESOURCE_GROUP_0_XDISPLAY-}" in
  id:*)
    number="${CTEST_RESOURCE_GROUP_0_XDISPLAY#id:}"
    export DISPLAY=":${number%%,*}"
    ;;
esac
exec "$@"
