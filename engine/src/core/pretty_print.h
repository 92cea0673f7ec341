// Re-indentation of finished HTML (druvo_pretty_print_html, in druvo.h).
#pragma once

#include "druvo.h"
