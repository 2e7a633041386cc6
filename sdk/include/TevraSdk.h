/*
 * TevraSdk.h - device SDK: LAN discovery, firmware upload and device
 * configuration for Tevra network devices (libTevraSdkModule.so).
 *
 * Lifecycle
 *   Call TEVRASDK_Init() once before anything else; TEVRASDK_Cleanup() stops
 *   every search and upload, waits for their threads and releases the SDK.
 *   Init after Cleanup starts afresh. A host that ends without Cleanup
 *   (returns from main, calls exit, unloads the library) still ends
 *   normally: the SDK stops, drops further reports and joins its threads
 *   when its objects are destroyed.
 *
 * Threading
 *   Every function may be called from any thread; the SDK serialises what it
 *   must. Callbacks run on threads owned by the SDK, never on the caller's
 *   thread, and never while an SDK lock is held, so a callback may call back
 *   into the SDK (except TEVRASDK_Cleanup, which would wait for itself).
 *
 * Receivers
 *   A caller whose callback target goes away (a dialog closing) calls
 *   TEVRASDK_CancelCallbacks(user): when it returns, no callback carrying that
 *   user value is running and none will start. The operations themselves go
 *   on (an upload is not broken off half-way); only their reports are
 *   dropped. A later operation started with the same user value reports again.
 *
 * Records
 *   Every text field of a record delivered by the SDK is NUL-terminated
 *   inside its field. Integers are little-endian.
 *
 * Results
 *   0 = success, any other value = failure (TEVRASDK_E_*). Nothing throws.
 *   The protocol behind these calls is described in docs/device-protocol.md.
 */
#ifndef TEVRASDK_H
#define TEVRASDK_H

#include <stdint.h>

#if defined(_WIN32)
#  define TEVRASDK_CALL __stdcall
#  if defined(TEVRASDK_BUILDING)
#    define TEVRASDK_API __declspec(dllexport)
#  else
#    define TEVRASDK_API __declspec(dllimport)
#  endif
#else
#  define TEVRASDK_CALL
#  define TEVRASDK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records --------------------------------------------------------- */

#define TEVRASDK_RECORD_SIZE            492
#define TEVRASDK_UPGRADE_REQUEST_SIZE   52
#define TEVRASDK_NETCONFIG_REQUEST_SIZE 488

/* Command of TEVRASDK_AdvDeviceConfig: set the device's IPv4 address and
 * gateway from a NetConfigRequest. */
#define TEVRASDK_CMD_NETCONFIG 1027

/* One answering device, 492 bytes, as delivered to the found-device
 * callback. */
typedef struct DeviceSearchRecord {
    uint32_t dwRecordVersion;   /*   0: layout version of this record (1) */
    uint32_t dwServicePort;     /*   4: the device's TCP service port (upload, configuration) */
    uint32_t dwCapabilities;    /*   8: TEVRASDK_CAP_* bits */
    char     szIP[16];          /*  12: IPv4 address, dotted text */
    char     szGateway[16];     /*  28: gateway, dotted text */
    char     szNetmask[16];     /*  44: netmask, dotted text */
    char     szMac[24];         /*  60: MAC address "aa:bb:cc:dd:ee:ff" */
    char     szSerial[32];      /*  84: serial number */
    char     szType[110];       /* 116: device type text */
    char     szName[66];        /* 226: device name */
    char     szHwVersion[32];   /* 292: hardware version text, "<type>-<revision>" */
    char     szSwVersion[92];   /* 324: software version text */
    char     szUuid[32];        /* 416: device UUID text */
    uint32_t dwUptime;          /* 448: seconds since boot */
    uint32_t dwFreeMemory;      /* 452: free memory in bytes */
    uint8_t  byReserved[36];    /* 456: zero */
} DeviceSearchRecord;

#define TEVRASDK_CAP_UPGRADE   0x1u  /* accepts firmware uploads */
#define TEVRASDK_CAP_NETCONFIG 0x2u  /* accepts command 1027 */

/* Input of TEVRASDK_FirewareUpgrade, 52 bytes, zero-filled by the caller.
 * Account and password need no terminator when they fill their field. */
typedef struct UpgradeRequest {
    uint32_t dwServicePort;     /*  0: record offset 4 */
    char     szIP[16];          /*  4: device IPv4 address (record offset 12) */
    char     szAccount[16];     /* 20 */
    char     szPassword[16];    /* 36 */
} UpgradeRequest;

/* Input of command 1027, 488 bytes: record bytes 4..491 with the address and
 * gateway replaced. */
typedef struct NetConfigRequest {
    uint32_t dwServicePort;     /*   0: record offset 4 */
    uint32_t dwCapabilities;    /*   4: record offset 8 */
    char     szIP[16];          /*   8: new IPv4 address */
    char     szGateway[16];     /*  24: new gateway */
    char     szNetmask[16];     /*  40 */
    char     szMac[24];         /*  56 */
    char     szSerial[32];      /*  80 */
    char     szType[110];       /* 112 */
    char     szName[66];        /* 222 */
    char     szHwVersion[32];   /* 288 */
    char     szSwVersion[92];   /* 320 */
    char     szUuid[32];        /* 412 */
    uint32_t dwUptime;          /* 444 */
    uint32_t dwFreeMemory;      /* 448 */
    uint8_t  byReserved[36];    /* 452 */
} NetConfigRequest;

/* ---- Status codes of the progress callback ---------------------------- */

#define TEVRASDK_UPG_REQUEST_SEND_FAILED   1001 /* the upgrade request could not be sent */
#define TEVRASDK_UPG_REQUEST_SENDING       1002 /* connected, authenticating */
#define TEVRASDK_UPG_REQUEST_FAILED        1003 /* device refused: wrong account/password, no upgrades */
#define TEVRASDK_UPG_PACKAGE_PREPARING     1004 /* queued or preparing the package */
#define TEVRASDK_UPG_PACKAGE_REQ_SEND_FAILED 1005 /* the begin message could not be sent */
#define TEVRASDK_UPG_PACKAGE_REQ_RECV_FAILED 1006 /* device refused the package (size, format) */
#define TEVRASDK_UPG_PACKAGE_SEND_START    1007 /* sending starts (percent 0) */
#define TEVRASDK_UPG_OPEN_FILE_FAILED      1008
#define TEVRASDK_UPG_READ_FILE_FAILED      1009
#define TEVRASDK_UPG_PACKAGE_SEND_FAILED   1010 /* connection lost or stalled while sending */
#define TEVRASDK_UPG_PACKAGE_SENDING       1011 /* percent = acknowledged bytes */
#define TEVRASDK_UPG_PACKAGE_SENT          1012 /* every byte acknowledged (percent 100) */
#define TEVRASDK_UPG_WAIT_DEVICE_CHECK     1013 /* device verifying the package */
#define TEVRASDK_UPG_WAIT_DEVICE_ANSWER    1014 /* device rebooting; the upload's slot is free */
#define TEVRASDK_UPG_DEVICE_UNPACK_ERROR   1015 /* verification failed or overran its deadline, or
                                                    wrong version after reboot */
#define TEVRASDK_UPG_UPGRADING             1016 /* device writing the new software */
#define TEVRASDK_UPG_DONE                  1017 /* device answers again with the new version */
#define TEVRASDK_UPG_CONNECT_FAILED        1018 /* no connection to the device, or it did not come
                                                    back after rebooting or writing (see
                                                    TEVRASDK_SetPhaseDeadlines) */

/* ---- Failure reasons -------------------------------------------------- */

/* Why an upgrade or command failed: TEVRASDK_REASON_* with a detail number.
 * The status code stays what it always was; the reason tells apart what one
 * code covers (a wrong password and a silent device both end in 1003).
 * docs/device-protocol.md lists which failure gives which reason. */
#define TEVRASDK_REASON_NONE            0
#define TEVRASDK_REASON_AUTH            1  /* wrong account or password */
#define TEVRASDK_REASON_NO_ANSWER       2  /* no answer within detail seconds */
#define TEVRASDK_REASON_DROPPED         3  /* connection dropped at detail percent */
#define TEVRASDK_REASON_REJECTED        4  /* package rejected by the device */
#define TEVRASDK_REASON_DEADLINE        5  /* phase not over within detail seconds */
#define TEVRASDK_REASON_FILE            6  /* the package file could not be read */
#define TEVRASDK_REASON_WRONG_VERSION   7  /* device came back with another version */
#define TEVRASDK_REASON_ADDRESS_IN_USE  8  /* the new address is already taken */
#define TEVRASDK_REASON_CONNECT         9  /* no connection to the device */
#define TEVRASDK_REASON_BAD_REPLY      10  /* the device's reply broke the protocol */

/* ---- Results ---------------------------------------------------------- */

#define TEVRASDK_OK             0
#define TEVRASDK_E_NOT_INIT    -1  /* TEVRASDK_Init not called */
#define TEVRASDK_E_ARGUMENT    -2  /* bad argument */
#define TEVRASDK_E_NETWORK     -3  /* socket or connection failure */
#define TEVRASDK_E_TIMEOUT     -4  /* no answer within the time-out */
#define TEVRASDK_E_AUTH        -5  /* no credentials, or the device refused them */
#define TEVRASDK_E_REFUSED     -6  /* device refused the request (validation) */
#define TEVRASDK_E_UNSUPPORTED -7  /* unknown command */

/* ---- Callbacks -------------------------------------------------------- */

/* Runs once per answering device and search, on an SDK thread. The record
 * lives only during the call. Return 0. */
typedef int (TEVRASDK_CALL *TEVRASDK_SearchCallback)(const DeviceSearchRecord* record, void* user);

/* Runs on an SDK thread for each state change of one upload: index is the
 * caller's index of TEVRASDK_FirewareUpgrade, status one of
 * TEVRASDK_UPG_*, percent 0..100 or negative when the report has none.
 * Reports of one upload arrive in order, never concurrently. Reports are
 * coalesced: a report equal to the upload's previous one is not repeated,
 * and while the receiver is behind only the newest percent of a status is
 * kept; a final report always arrives. Return 0. */
typedef int (TEVRASDK_CALL *TEVRASDK_ProgressCallback)(unsigned int index, int status, int percent, void* user);

/* ---- Functions -------------------------------------------------------- */

/* Starts the SDK. Calling it again while started does nothing and returns 0. */
TEVRASDK_API int TEVRASDK_CALL TEVRASDK_Init(void);

/* Stops searches and uploads, waits for the SDK's threads, forgets the
 * credentials. Blocks. Must not be called from a callback. */
TEVRASDK_API int TEVRASDK_CALL TEVRASDK_Cleanup(void);

/* Local IPv4 address that later searches bind and send from; the probe goes
 * to its subnet broadcast (127.255.255.255 for a 127.x address). Empty or
 * NULL means no adapter was chosen: searches then stay on loopback
 * (127.0.0.1) rather than send on an interface nobody picked. Returns
 * TEVRASDK_E_ARGUMENT for text that is not an IPv4 address. */
TEVRASDK_API int TEVRASDK_CALL TEVRASDK_SetLocalNicAddr(const char* localIp);

/* Starts a search and returns at once. found runs once per answering device
 * (deduplicated by MAC and UUID) until timeoutMs has passed; no report
 * arrives after that. Several searches may run at once.
 *   _V3 probes the subnet broadcast of the local address and the multicast
 *       group (the normal search);
 *   _V2 probes the subnet broadcast only (for networks that drop multicast,
 *       and to tell the two paths apart when debugging).
 * Returns 0 when the probe went out. */
TEVRASDK_API int TEVRASDK_CALL TEVRASDK_SearchDevices_V2(TEVRASDK_SearchCallback found, void* user, int timeoutMs);
TEVRASDK_API int TEVRASDK_CALL TEVRASDK_SearchDevices_V3(TEVRASDK_SearchCallback found, void* user, int timeoutMs);

/* Credentials used by TEVRASDK_AdvDeviceConfig. Copied; NULL clears them.
 * At most 63 bytes each. */
TEVRASDK_API int TEVRASDK_CALL TEVRASDK_SetCredentials(const char* account, const char* password);

/* Starts one device's firmware upload and returns at once; request and
 * filePath are copied. Progress arrives through progress (see the status
 * codes). At most TEVRASDK_SetMaxUpgrades uploads run at once, the others
 * wait in order and report TEVRASDK_UPG_PACKAGE_PREPARING meanwhile. While
 * an upload waits for its device's last acknowledgements and checks, the
 * next waiting one already connects to its device and logs in; it reports
 * TEVRASDK_UPG_REQUEST_SENDING (or its login's failure) only when its turn
 * comes, so its device may hold a session before the reports show one.
 * Returns 0 when the upload was queued; its outcome comes by callback.
 * TEVRASDK_E_NOT_INIT also when TEVRASDK_Cleanup ran during the call. */
TEVRASDK_API int TEVRASDK_CALL TEVRASDK_FirewareUpgrade(const UpgradeRequest* request, const char* filePath,
                                                        TEVRASDK_ProgressCallback progress, unsigned int index,
                                                        void* user);

/* Runs a configuration command on the device whose record starts at device
 * (a DeviceSearchRecord, or anything that begins with one) and blocks until
 * the device acknowledged it or timeoutMs passed. Command 1027 takes a
 * NetConfigRequest (inSize 488) and needs TEVRASDK_SetCredentials first.
 * out/outSize are reserved (pass NULL, 0). Returns 0 on acknowledgement. */
TEVRASDK_API int TEVRASDK_CALL TEVRASDK_AdvDeviceConfig(void* device, int command, const void* in, int inSize,
                                                        void* out, int outSize, int timeoutMs);

/* The reason of upgrade `index`'s latest failure report (TEVRASDK_REASON_NONE while none).
 * Recorded before the failure report is delivered, so the progress callback
 * may call it; cleared when TEVRASDK_FirewareUpgrade queues that index again.
 * Any thread; does not block. TEVRASDK_E_ARGUMENT for NULL pointers. */
TEVRASDK_API int TEVRASDK_CALL TEVRASDK_GetUpgradeFailure(unsigned int index, int* reason, int* detail);
/* The reason of the calling thread's latest failed TEVRASDK_AdvDeviceConfig
 * (TEVRASDK_REASON_NONE after a success). Does not block. */
TEVRASDK_API int TEVRASDK_CALL TEVRASDK_GetConfigFailure(int* reason, int* detail);

/* Drops every later callback carrying user, and waits for one that is
 * running to return (unless called from inside that very callback). */
TEVRASDK_API int TEVRASDK_CALL TEVRASDK_CancelCallbacks(void* user);

/* Tuning, mostly for tests and installers. */
/* Uploads at once (1..64, default 8). Affects uploads started later. */
TEVRASDK_API int TEVRASDK_CALL TEVRASDK_SetMaxUpgrades(int maxConcurrent);
/* An upload that makes no progress this long fails (ms, default 15000). */
TEVRASDK_API int TEVRASDK_CALL TEVRASDK_SetStallTimeout(int timeoutMs);
/* Overall deadlines of the phases after sending (ms, 100..3600000; 0 keeps
 * the default): the device verifying the package (default the larger of 60 s
 * and 2 x stall time-out; over: TEVRASDK_UPG_DEVICE_UNPACK_ERROR with
 * TEVRASDK_REASON_DEADLINE), writing it (the larger of 300 s and 4 x stall;
 * over: the SDK looks for the device coming back as after a reboot), and
 * coming back after the reboot (the larger of 60 s and 4 x stall; over:
 * TEVRASDK_UPG_CONNECT_FAILED). Affects uploads started later. */
TEVRASDK_API int TEVRASDK_CALL TEVRASDK_SetPhaseDeadlines(int verifyMs, int writeMs, int rebootMs);
/* UDP discovery port (default 37810) and TCP service port used when a
 * record carries none. Environment TEVRASDK_DISCOVERY_PORT sets the default. */
TEVRASDK_API int TEVRASDK_CALL TEVRASDK_SetDiscoveryPort(int port);

#ifdef __cplusplus
}
#endif

#endif /* TEVRASDK_H */
