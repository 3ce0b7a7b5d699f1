/* A stand-in for libftdi1 for the USB backend tests: the functions the backend loads, over a
 * scripted list of devices, with every call and the context's detach mode and time-outs
 * recorded in a log the test reads through fake_ftdi_log(). Built as its own shared library. */
#include <ftdi.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static char logText[8192];
/* Devices the list offers; those with a bound kernel driver refuse an open without detaching. */
static int deviceCount;
static int boundMask;
static int unplugged;
static int refuseClose;
static int devices[8];

static void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void Log(const char* format, ...) {
    size_t used = strlen(logText);
    if (used + 1 >= sizeof logText) return;
    va_list args;
    va_start(args, format);
    vsnprintf(logText + used, sizeof logText - used, format, args);
    va_end(args);
    used = strlen(logText);
    if (used + 1 < sizeof logText) strcat(logText, ";");
}

EXPORT const char* fake_ftdi_log(void) { return logText; }
EXPORT void fake_ftdi_clear_log(void) { logText[0] = '\0'; }
EXPORT void fake_ftdi_reset(int count, int bound) {
    logText[0] = '\0';
    deviceCount = count > 8 ? 8 : count;
    boundMask = bound;
    unplugged = 0;
    refuseClose = 0;
}
/* From now on the device is gone: transfers fail and a close cannot release it. */
EXPORT void fake_ftdi_unplug(void) { unplugged = 1; }
/* The next close fails and keeps the handle (a close libftdi refused). */
EXPORT void fake_ftdi_refuse_close(void) { refuseClose = 1; }

EXPORT struct ftdi_context* ftdi_new(void) {
    struct ftdi_context* c = calloc(1, sizeof *c);
    if (c == NULL) return NULL;
    c->usb_read_timeout = 5000;
    c->usb_write_timeout = 5000;
    return c;
}

EXPORT void ftdi_free(struct ftdi_context* c) {
    Log("free");
    free(c);
}

EXPORT int ftdi_usb_find_all(struct ftdi_context* c, struct ftdi_device_list** list, int v, int p) {
    (void)c;
    (void)v;
    (void)p;
    *list = NULL;
    for (int i = deviceCount - 1; i >= 0; --i) {
        struct ftdi_device_list* item = calloc(1, sizeof *item);
        devices[i] = i;
        item->dev = (struct libusb_device*)&devices[i];
        item->next = *list;
        *list = item;
    }
    return deviceCount;
}

EXPORT void ftdi_list_free(struct ftdi_device_list** list) {
    while (*list != NULL) {
        struct ftdi_device_list* next = (*list)->next;
        free(*list);
        *list = next;
    }
}

EXPORT int ftdi_usb_open_dev(struct ftdi_context* c, struct libusb_device* dev) {
    int i = *(int*)dev;
    Log("open %d mode %d", i, (int)c->module_detach_mode);
    /* What libftdi does: a bound driver is unbound only when the mode says so. */
    if ((boundMask & (1 << i)) != 0 && c->module_detach_mode == DONT_DETACH_SIO_MODULE) return -5;
    if ((boundMask & (1 << i)) != 0) Log("detached %d", i);
    c->usb_dev = (struct libusb_device_handle*)dev;
    return 0;
}

EXPORT int ftdi_usb_close(struct ftdi_context* c) {
    Log("close");
    if (refuseClose) {
        refuseClose = 0;
        return -3;
    }
    c->usb_dev = NULL;
    return unplugged ? -1 : 0;
}

EXPORT int ftdi_read_data(struct ftdi_context* c, unsigned char* buf, int size) {
    (void)buf;
    Log("read %d timeout %d", size, c->usb_read_timeout);
    return unplugged ? -4 : 0;
}

EXPORT int ftdi_write_data(struct ftdi_context* c, const unsigned char* buf, int size) {
    (void)buf;
    Log("write %d timeout %d", size, c->usb_write_timeout);
    return unplugged ? -1 : size;
}

EXPORT int ftdi_tcioflush(struct ftdi_context* c) {
    (void)c;
    Log("flush");
    return 0;
}
EXPORT int ftdi_tciflush(struct ftdi_context* c) {
    (void)c;
    return 0;
}
EXPORT int ftdi_tcoflush(struct ftdi_context* c) {
    (void)c;
    return 0;
}
EXPORT int ftdi_read_data_set_chunksize(struct ftdi_context* c, unsigned int size) {
    (void)c;
    Log("read chunk %u", size);
    return 0;
}
EXPORT int ftdi_write_data_set_chunksize(struct ftdi_context* c, unsigned int size) {
    (void)c;
    Log("write chunk %u", size);
    return 0;
}
EXPORT int ftdi_usb_reset(struct ftdi_context* c) {
    (void)c;
    Log("reset");
    return 0;
}
