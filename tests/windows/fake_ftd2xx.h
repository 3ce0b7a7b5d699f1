/* A scripted stand-in for FTD2XX.dll: the nine calls the USB port uses, and a control
 * interface through which the tests script the device and read back what was asked of it. */
#ifndef QUIL_FAKE_FTD2XX_H
#define QUIL_FAKE_FTD2XX_H

#ifdef __cplusplus
extern "C" {
#endif

#define FAKE_FTD2XX_MAX 64

struct FakeFtd2xxState {
    int present;   /* device 0 can be opened */
    int open;      /* a handle is out */
    int openIndex; /* index of the last open */
    unsigned long readTimeout, writeTimeout, purgeMask, usbIn, usbOut;
    int resets;
    unsigned char written[FAKE_FTD2XX_MAX];
    unsigned long writtenCount;
    unsigned char pending[FAKE_FTD2XX_MAX]; /* what the device will send */
    unsigned long pendingCount;
};

/* The control interface, plain C calls. */
typedef void (*FakeFtd2xxSetPresentFn)(int present);
typedef void (*FakeFtd2xxFeedFn)(const unsigned char* bytes, unsigned long count);
typedef void (*FakeFtd2xxStateFn)(struct FakeFtd2xxState* out);

#ifdef __cplusplus
}
#endif

#endif
