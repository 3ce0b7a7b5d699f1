/* Reads answer sheets with a QUIL reader: search, load a form, read until the feeder is empty,
 * print every sheet's form letter and answers.
 *
 *   read_sheets FORM-FILE [MAX-SHEETS]
 *
 * The reader search tries the serial ports named in QUIL_SERIAL_PORTS (or every serial port of
 * the machine), then the first FTDI USB device. */
#include <quil/quil.h>
#include <stdio.h>
#include <stdlib.h>

#define NO_SHEET 16     /* the feeder is empty */
#define COMMUNICATION 8 /* the reader did not answer */

static void print_error(const char* what) {
    char message[40];
    int code = KQ_GetLastError();
    KQ_GetErrMsgEn(code, message);
    printf("%s: %s (code %d)\n", what, message, code);
}

/* Field characters are bytes; a few may be 0 or not printable, so the length counts. */
static void print_answers(const char* text, int length) {
    for (int i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c < 0x7F)
            putchar(c);
        else
            printf("\\x%02X", c);
    }
    putchar('\n');
}

int main(int argc, char** argv) {
    static char result[8192 + 3];
    char no_option[1] = "";
    int max_sheets = argc > 2 ? atoi(argv[2]) : 0;
    int read = 0;

    if (argc < 2) {
        fprintf(stderr, "usage: %s FORM-FILE [MAX-SHEETS]\n", argv[0]);
        return 64;
    }
    if (KQ_Installed(0) == 0) {
        fprintf(stderr, "no reader found; set QUIL_SERIAL_PORTS to its port\n");
        return 2;
    }
    if (KQ_LoadForm(argv[1], no_option) != 0) {
        print_error("form not loaded");
        KQ_Close();
        return 1;
    }
    KQ_StartMotor();
    for (int sheet = 1; max_sheets == 0 || sheet <= max_sheets; ++sheet) {
        if (KQ_Read() != 0) {
            int code = KQ_GetLastError();
            if (code == NO_SHEET) break;
            printf("sheet %d: ", sheet);
            print_error("not read");
            if (code == COMMUNICATION) break;
            continue;
        }
        int length = KQ_GetResult(result, 1); /* form letter, then one character per field */
        if (length < 1) continue;
        printf("sheet %d: form %c: ", sheet, result[0]);
        print_answers(result + 1, length - 1);
        ++read;
    }
    KQ_StopMotor();
    KQ_Close();
    printf("%d sheets read\n", read);
    return 0;
}
