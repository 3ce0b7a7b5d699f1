/* Reads one sheet and shows, field by field, what was read and which readings are close
 * calls. Usage: field_report FORM-FILE
 * Exit status: 0 read, 1 usage or load error, 2 no reader, 3 the read failed. */
#include <math.h>
#include <stdio.h>

#include "quil/quil.h"
#include "quil/quil_ext.h"

static void PrintError(int code) {
    char text[128];
    quil_error_message(code, QUIL_LANG_EN, text, sizeof text);
    fprintf(stderr, "error %d: %s\n", code, text);
}

int main(int argc, char** argv) {
    /* Static storage keeps this big struct off the stack; the loop below refills the same one for
       each field. */
    static quil_field field; /* large: one field with up to 119 options */
    quil_sheet sheet;
    quil_load_report load;
    char option[1] = {0};
    char text[8192 + 3];
    int number, length;

    printf("quil %s (%d)\n", quil_version(), quil_version_number());
    if (argc != 2) {
        fprintf(stderr, "usage: field_report FORM-FILE\n");
        return 1;
    }
    if (KQ_Installed(0) == 0) {
        fprintf(stderr, "no reader found\n");
        return 2;
    }
    if (KQ_LoadForm(argv[1], option) != 0) {
        /* Only size is set beforehand, so the other members are read only after the call has
           returned 0. */
        load.size = sizeof load;
        if (quil_load_report_get(&load) == 0 && load.lineNumber > 0)
            fprintf(stderr, "line %d: %s\n", load.lineNumber, load.line);
        /* The error code is fetched before KQ_Close, so nothing the close does can change what is
           printed. */
        PrintError(KQ_GetLastError());
        KQ_Close();
        return 1;
    }
    if (KQ_Read() != 0) {
        PrintError(KQ_GetLastError());
        KQ_Close();
        return 3;
    }
    length = quil_result(1, text, sizeof text);
    /* With the 8195-byte buffer, 8194 is the longest length printed, which leaves one byte for the
       ending zero. */
    if (length >= 0 && length < (int)sizeof text) printf("result %s\n", text);

    sheet.size = sizeof sheet;
    if (quil_sheet_info(&sheet) == 0) {
        printf("form %c, %d fields, means %.2f / %.2f\n", sheet.form, sheet.fields,
               sheet.singleMean, sheet.multiMean);
        /* Field numbers start at 1, so the last one equals sheet.fields. */
        for (number = 1; number <= sheet.fields; ++number) {
            field.size = sizeof field;
            if (quil_field_report(number, &field) != 0) continue;
            /* A zero character is shown as a space, which keeps NUL bytes out of the output. */
            printf("%3d %c '%c' %s", field.number, field.kind,
                   field.character ? field.character : ' ',
                   field.verdict == QUIL_FIELD_BLANK    ? "blank"
                   : field.verdict == QUIL_FIELD_SINGLE ? "single"
                                                        : "multiple");
            if (isinf(field.margin))
                printf(" margin -");
            else
                printf(" margin %.2f", field.margin);
            /* The limit is inclusive and tests the unrounded value: 1.5 is flagged, while 1.504
               also prints as 1.50 but is not, unless faint is set. */
            if (field.faint || field.margin <= 1.5) printf("  <- check by eye");
            printf("\n");
        }
    }
    KQ_Close();
    return 0;
}
