/* The mark by which mkupdate knows this project's updater as a stub: an RCDATA resource of this
   name whose bytes are the text below, the updater's version at its end. Read by the resource
   compiler and by mkupdate; a version the tool was not built with is refused. */
#pragma once

#define UPDATER_MARKER_NAME "ORBA_UPDATER"
#define UPDATER_VERSION "1.1.0"
#define UPDATER_MARKER_PREFIX "ORBA updater "
#define UPDATER_MARKER_TEXT UPDATER_MARKER_PREFIX UPDATER_VERSION
