// Metadata keys mapped onto the options record, and metadata files and
// plugin bundles read for it (declared in druvo.h).
#pragma once

#include "druvo.h"
