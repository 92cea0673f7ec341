/* Checks shared by the two files of the C interface test. */
#ifndef C_INTERFACE_TEST_H
#define C_INTERFACE_TEST_H

#include <stdbool.h>

extern int failures;

/* Counts a failed check and reports it with its line. */
void check(bool condition, const char *what, int line);
#define CHECK(condition) check((condition), #condition, __LINE__)

/* Whether an engine result equals (or contains) a text; the result is freed. */
bool equals_and_free(char *text, const char *expected);
bool contains_and_free(char *text, const char *part);

/* The functions that take a cmark-gfm tree, on a parsed document. */
void check_tree_functions(void);
/* The plugin functions. */
void check_plugin_functions(void);

#endif
