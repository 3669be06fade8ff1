// Work files of the database tool: fresh files under random names in the program directory
// (CreateWorkFile), made by the file helpers that the database's creation shares.
#pragma once

#include "platform/files.h"
#include "platform/platform.h"
