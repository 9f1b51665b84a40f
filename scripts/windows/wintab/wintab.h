/* The Wintab tablet interface (wintab32.dll), as far as Qt's Windows platform plugin uses it.
 * Written for Vexmira's Windows build from the published Wintab 1.4 interface: Debian's source
 * of qtbase leaves out the copy Qt ships. Types, constants and layouts follow that interface. */
#ifndef VEXMIRA_WINTAB_H
#define VEXMIRA_WINTAB_H

#include <windows.h>

#ifndef API
/* Calling convention for the entry points of the DLL. An includer may define API first. On 32-bit
   x86, a function pointer declared without it would leave the stack unbalanced after a call. */
#define API WINAPI
#endif

/* A set of PK_ bits, one for each packet item. */
typedef DWORD WTPKT;
/* Fixed point with 16 integer and 16 fraction bits: 0x00018000 is 1.5. */
typedef DWORD FIX32;
DECLARE_HANDLE(HMGR);
DECLARE_HANDLE(HCTX);
DECLARE_HANDLE(HWTHOOK);

/* Messages, relative to the context's message base */
#define WT_DEFBASE 0x7FF0
/* The highest offset in the block: 0x7FF0 + 0xF is 0x7FFF, the last message number below WM_APP. */
#define WT_MAXOFFSET 0xF
/* These numbers hold for a context whose lcMsgBase is WT_DEFBASE. With another base, the same
   offsets count from that base. */
#define WT_PACKET (WT_DEFBASE + 0)
#define WT_CTXOPEN (WT_DEFBASE + 1)
#define WT_CTXCLOSE (WT_DEFBASE + 2)
#define WT_CTXUPDATE (WT_DEFBASE + 3)
#define WT_CTXOVERLAP (WT_DEFBASE + 4)
#define WT_PROXIMITY (WT_DEFBASE + 5)
#define WT_INFOCHANGE (WT_DEFBASE + 6)
#define WT_CSRCHANGE (WT_DEFBASE + 7)
#define WT_PACKETEXT (WT_DEFBASE + 8)

/* Packet data items */
#define PK_CONTEXT 0x0001
/* pktdef.h tests these bits in #if, so they must stay plain integer macros: an enumerator would
   count as 0 there and its field would silently vanish. PK_BUTTONS | PK_X | PK_Y is 0x01C0 and
   gives a 12-byte record. */
#define PK_STATUS 0x0002
#define PK_TIME 0x0004
#define PK_CHANGED 0x0008
#define PK_SERIAL_NUMBER 0x0010
#define PK_CURSOR 0x0020
#define PK_BUTTONS 0x0040
#define PK_X 0x0080
#define PK_Y 0x0100
#define PK_Z 0x0200
#define PK_NORMAL_PRESSURE 0x0400
#define PK_TANGENT_PRESSURE 0x0800
#define PK_ORIENTATION 0x1000
#define PK_ROTATION 0x2000

/* Filled in by the DLL, so order and sizes are fixed at 16 bytes. The DVC_ORIENTATION query
   returns three of these in a row, 48 bytes. */
typedef struct tagAXIS {
    LONG axMin;
    LONG axMax;
    UINT axUnits;
    FIX32 axResolution;
} AXIS, *PAXIS, NEAR *NPAXIS, FAR *LPAXIS;

#define TU_NONE 0
#define TU_INCHES 1
#define TU_CENTIMETERS 2
#define TU_CIRCLE 3

typedef struct tagORIENTATION {
    int orAzimuth;
    int orAltitude;
    int orTwist;
} ORIENTATION, *PORIENTATION, NEAR *NPORIENTATION, FAR *LPORIENTATION;

typedef struct tagROTATION {
    int roPitch;
    int roRoll;
    int roYaw;
} ROTATION, *PROTATION, NEAR *NPROTATION, FAR *LPROTATION;

/* Information categories and their indexes */
#define WTI_INTERFACE 1
#define IFC_WINTABID 1
#define IFC_SPECVERSION 2
#define IFC_IMPLVERSION 3
#define IFC_NDEVICES 4
#define IFC_NCURSORS 5
#define IFC_NCONTEXTS 6
#define IFC_CTXOPTIONS 7
#define IFC_CTXSAVESIZE 8
#define IFC_NEXTENSIONS 9
#define IFC_NMANAGERS 10

#define WTI_STATUS 2
#define WTI_DEFCONTEXT 3
#define WTI_DEFSYSCTX 4
#define WTI_DDCTXS 400
#define WTI_DSCTXS 500

/* The first device. Device n is category WTI_DEVICES + n, so the second is 101; cursors count up
   from WTI_CURSORS in the same way. */
#define WTI_DEVICES 100
#define DVC_NAME 1
#define DVC_HARDWARE 2
#define DVC_NCSRTYPES 3
#define DVC_FIRSTCSR 4
#define DVC_PKTRATE 5
#define DVC_PKTDATA 6
#define DVC_PKTMODE 7
#define DVC_CSRDATA 8
#define DVC_XMARGIN 9
#define DVC_YMARGIN 10
#define DVC_ZMARGIN 11
#define DVC_X 12
#define DVC_Y 13
#define DVC_Z 14
#define DVC_NPRESSURE 15
#define DVC_TPRESSURE 16
#define DVC_ORIENTATION 17
#define DVC_ROTATION 18
#define DVC_PNPID 19

#define WTI_CURSORS 200
#define CSR_NAME 1
#define CSR_ACTIVE 2
#define CSR_PKTDATA 3
#define CSR_BUTTONS 4
#define CSR_BUTTONBITS 5
#define CSR_BTNNAMES 6
#define CSR_BUTTONMAP 7
#define CSR_SYSBTNMAP 8
#define CSR_NPBUTTON 9
#define CSR_NPBTNMARKS 10
#define CSR_NPRESPONSE 11
#define CSR_TPBUTTON 12
#define CSR_TPBTNMARKS 13
#define CSR_TPRESPONSE 14
#define CSR_PHYSID 15
#define CSR_MODE 16
#define CSR_MINPKTDATA 17
#define CSR_MINBUTTONS 18
#define CSR_CAPABILITIES 19
#define CSR_TYPE 20

#define WTI_EXTENSIONS 300

/* Context options and status */
#define CXO_SYSTEM 0x0001
#define CXO_PEN 0x0002
/* Without this bit the context posts no WT_PACKET messages to its window. */
#define CXO_MESSAGES 0x0004
#define CXO_CSRMESSAGES 0x0008
#define CXO_MGNINSIDE 0x4000
#define CXO_MARGIN 0x8000

#define CXS_DISABLED 0x0001
#define CXS_OBSCURED 0x0002
#define CXS_ONTOP 0x0004

#define CXL_INSIZE 0x0001
#define CXL_INASPECT 0x0002
#define CXL_SENSITIVITY 0x0004
#define CXL_MARGIN 0x0008
#define CXL_SYSOUT 0x0010

#define LCNAMELEN 40

/* Exchanged with the DLL as raw memory. The name takes 80 bytes and the 33 four-byte fields after
   it need no padding, 212 bytes in 32-bit and 64-bit builds alike. */
typedef struct tagLOGCONTEXTW {
    WCHAR lcName[LCNAMELEN];
    UINT lcOptions;
    UINT lcStatus;
    UINT lcLocks;
    UINT lcMsgBase;
    UINT lcDevice;
    UINT lcPktRate;
    /* Must equal the PACKETDATA that pktdef.h was compiled with, as lcPktMode must equal
       PACKETMODE; otherwise the records the DLL writes do not match PACKET. */
    WTPKT lcPktData;
    WTPKT lcPktMode;
    WTPKT lcMoveMask;
    DWORD lcBtnDnMask;
    DWORD lcBtnUpMask;
    LONG lcInOrgX;
    LONG lcInOrgY;
    LONG lcInOrgZ;
    LONG lcInExtX;
    LONG lcInExtY;
    LONG lcInExtZ;
    /* Input is scaled to output by the ratio of the extents: with both origins 0, an input extent
       of 10000 and an output extent of 1000, position 5000 is reported as 500. */
    LONG lcOutOrgX;
    LONG lcOutOrgY;
    LONG lcOutOrgZ;
    LONG lcOutExtX;
    LONG lcOutExtY;
    LONG lcOutExtZ;
    FIX32 lcSensX;
    FIX32 lcSensY;
    FIX32 lcSensZ;
    BOOL lcSysMode;
    int lcSysOrgX;
    int lcSysOrgY;
    int lcSysExtX;
    int lcSysExtY;
    FIX32 lcSysSensX;
    FIX32 lcSysSensY;
} LOGCONTEXTW, *PLOGCONTEXTW, NEAR *NPLOGCONTEXTW, FAR *LPLOGCONTEXTW;

/* Qt calls the wide functions (WTOpenW, WTInfoW, WTGetW): the context is the wide one. */
typedef LOGCONTEXTW LOGCONTEXT;
typedef PLOGCONTEXTW PLOGCONTEXT;
typedef NPLOGCONTEXTW NPLOGCONTEXT;
typedef LPLOGCONTEXTW LPLOGCONTEXT;

/* Packet status values */
#define TPS_PROXIMITY 0x0001
#define TPS_QUEUE_ERR 0x0002
#define TPS_MARGIN 0x0004
#define TPS_GRAB 0x0008
#define TPS_INVERT 0x0010

/* Relative button change codes */
#define TBN_NONE 0
/* With relative buttons, the high word of pkButtons holds one of these codes and the low word the
   button number: 0x00020001 is button 1 going down. */
#define TBN_UP 1
#define TBN_DOWN 2

#endif
