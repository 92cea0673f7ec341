// What the engine needs of cmark-gfm beyond its installed headers.
//
// Debian ships cmark-gfm 0.29.0.gfm.6, whose extensions library exports the
// node types of tables and strikethrough without declaring them in a header.
// Later releases declare them in cmark-gfm-core-extensions.h with the same
// type, so the declarations below stay valid there too.
#pragma once

#include <cmark-gfm.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>

extern "C" {
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}
