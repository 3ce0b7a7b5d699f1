/* A stand-in libftdi1 for the tests through the built library: one FTDI device behind which a
 * reader answers the probe and the item count, and whose close can be made to fail. It carries
 * the real library's soname, so once a test has loaded it, the driver library's own load of
 * libftdi1 finds it in the process. Tests steer it through fake_ftdi_set. */
#include <ftdi.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

/* The context is libftdi's own, so the driver library may set its fields as it does with the
 * real one; an open device is one whose usb_dev is set, as in libftdi. */

static int present;
static int failClose;
static int probes;
static unsigned char pending[64];
static int pendingCount;
static struct ftdi_device_list node;
static int device;
#define OPEN(c) ((c)->usb_dev != NULL)

/* present: whether the device is plugged in; closeFails: whether closing it fails. */
EXPORT void fake_ftdi_set(int isPresent, int closeFails) {
    present = isPresent;
    failClose = closeFails;
}
/* How many probes (FA 04) the device has been sent. */
EXPORT int fake_ftdi_probes(void) { return probes; }

static void Queue(const unsigned char* bytes, int count) {
    if (pendingCount + count > (int)sizeof pending) return;
    memcpy(pending + pendingCount, bytes, (size_t)count);
    pendingCount += count;
}

EXPORT struct ftdi_context* ftdi_new(void) { return calloc(1, sizeof(struct ftdi_context)); }
EXPORT void ftdi_free(struct ftdi_context* c) { free(c); }
EXPORT int ftdi_usb_find_all(struct ftdi_context* c, struct ftdi_device_list** list, int v, int p) {
    (void)c, (void)v, (void)p;
    *list = NULL;
    if (!present) return 0;
    node.next = NULL;
    node.dev = (struct libusb_device*)&device;
    *list = &node;
    return 1;
}
EXPORT void ftdi_list_free(struct ftdi_device_list** list) { *list = NULL; }
EXPORT int ftdi_usb_open_dev(struct ftdi_context* c, struct libusb_device* dev) {
    if (!present || dev != (struct libusb_device*)&device) return -1;
    c->usb_dev = (struct libusb_device_handle*)&device;
    pendingCount = 0;
    return 0;
}
EXPORT int ftdi_usb_close(struct ftdi_context* c) {
    if (!OPEN(c) || failClose) return -1;
    c->usb_dev = NULL;
    return 0;
}
EXPORT int ftdi_read_data(struct ftdi_context* c, unsigned char* buffer, int size) {
    int n;
    if (!OPEN(c)) return -1;
    n = size < pendingCount ? size : pendingCount;
    memcpy(buffer, pending, (size_t)n);
    memmove(pending, pending + n, (size_t)(pendingCount - n));
    pendingCount -= n;
    return n;
}
EXPORT int ftdi_write_data(struct ftdi_context* c, const unsigned char* buffer, int size) {
    static const unsigned char probe[] = {0xFB, 0x04};
    static const unsigned char count[] = {0xFB, 0x4E, 48, 0};
    if (!OPEN(c)) return -1;
    if (size >= 2 && buffer[0] == 0xFA && buffer[1] == 0x04) {
        ++probes;
        Queue(probe, sizeof probe);
    } else if (size >= 2 && buffer[0] == 0xFA && buffer[1] == 0x4E) {
        Queue(count, sizeof count);
    }
    return size;
}
EXPORT int ftdi_tcioflush(struct ftdi_context* c) {
    pendingCount = 0;
    return OPEN(c) ? 0 : -1;
}
EXPORT int ftdi_tciflush(struct ftdi_context* c) { return ftdi_tcioflush(c); }
EXPORT int ftdi_tcoflush(struct ftdi_context* c) { return OPEN(c) ? 0 : -1; }
EXPORT int ftdi_read_data_set_chunksize(struct ftdi_context* c, unsigned int size) {
    (void)size;
    return OPEN(c) ? 0 : -1;
}
EXPORT int ftdi_write_data_set_chunksize(struct ftdi_context* c, unsigned int size) {
    (void)size;
    return OPEN(c) ? 0 : -1;
}
EXPORT int ftdi_usb_reset(struct ftdi_context* c) { return OPEN(c) ? 0 : -1; }
