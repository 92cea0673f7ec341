/*
 * lumetta-bench-md4c: md4c's HTML renderer as a program, for the benchmark.
 * Debian ships md4c as a library only. Reads FILE (or standard input) whole,
 * renders it with the GitHub dialect and writes the HTML to standard output.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <md4c-html.h>

static void write_chunk(const MD_CHAR *text, MD_SIZE size, void *userdata) {
    fwrite(text, 1, size, (FILE *)userdata);
}

/* Reads the whole stream into a malloc'd buffer; NULL when memory runs out. */
static char *read_all(FILE *in, size_t *length) {
    size_t capacity = 1 << 16;
    size_t used = 0;
    char *data = malloc(capacity);
    while (data != NULL) {
        used += fread(data + used, 1, capacity - used, in);
        if (used < capacity) break;
        capacity *= 2;
        char *grown = realloc(data, capacity);
        if (grown == NULL) free(data);
        data = grown;
    }
    *length = used;
    return data;
}

int main(int argc, char **argv) {
    FILE *in = stdin;
    if (argc > 2) {
        fprintf(stderr, "usage: lumetta-bench-md4c [FILE]\n");
        return 2;
    }
    if (argc == 2 && strcmp(argv[1], "-") != 0) {
        in = fopen(argv[1], "rb");
        if (in == NULL) {
            perror(argv[1]);
            return 1;
        }
    }
    size_t length = 0;
    char *text = read_all(in, &length);
    const int failed = ferror(in);
    if (in != stdin) fclose(in);
    if (text == NULL || failed || length > (MD_SIZE)-1) {
        fprintf(stderr, "lumetta-bench-md4c: cannot read the input\n");
        free(text);
        return 1;
    }
    int status = md_html(text, (MD_SIZE)length, write_chunk, stdout, MD_DIALECT_GITHUB, 0);
    free(text);
    if (status != 0 || fflush(stdout) != 0) {
        fprintf(stderr, "lumetta-bench-md4c: rendering failed\n");
        return 1;
    }
    return 0;
}
