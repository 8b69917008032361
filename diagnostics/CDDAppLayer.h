// Application layer of the display drivers' serial diagnostics: the
// "Diagnostics Tasks" thread polls every display driver of the database in
// turn, copies its areas and those of its MLCs and modules into the
// database and drives the display-health evaluation.
#ifndef DIAGNOSTICS_CDDAPPLAYER_H
#define DIAGNOSTICS_CDDAPPLAYER_H

#include <cstdint>

#include "comm/CProtocol.h"
#include "tx_api.h"

class CNotifications;

enum { DD_TASK_STACK = 2048, DD_COMMAND_BUFFER = 256 };

class CDDAppLayer : public CProtocol {
public:
    CDDAppLayer();
    ~CDDAppLayer() override;

    int Poll() override { return 0; }
    int SendData(unsigned char*, unsigned long) override { return 0; }
    // Stores the values of one reply where the last request pointed; -1.
    int ProcessData(unsigned char* data, unsigned long length) override;
    // Creates the thread, the timer and the event flags (the task starts).
    virtual void ConfigureDriver(unsigned char option);

    int DDDisconnect();
    int DDConnect(uint8_t a, uint8_t b, uint8_t c);
    int SendCommand(uint8_t type, uint8_t area, uint16_t row, uint16_t column, uint16_t item, uint8_t mode,
                    uint8_t width, uint16_t count);
    // One polling pass over every display driver; 1.
    int GetAllData();
    // One task tick.
    void Task();
    static VOID DiagThreadProc(ULONG_PTR app);

    uint8_t m_nOption;
    TX_TIMER m_DiagTimer;    // "Diagnostic Timer"
    TX_THREAD m_DiagThread;  // "Diagnostics Tasks"
    char m_szCommand[DD_COMMAND_BUFFER];
    uint8_t* m_pDestination;     // where the next reply's values go
    uint8_t* m_pDestinationEnd;  // end of the area they go into
    uint16_t m_nMaxValues;       // values asked for by the request
    uint16_t m_nStride;  // bytes for 8-bit values, 16-bit words otherwise
    uint8_t m_nWidth;    // 9, 10 or 12
    uint8_t m_bConnected;
    void* m_pTaskStack;  // DD_TASK_STACK bytes reserved by the port manager
    uint32_t m_nPollPeriod;
    uint32_t m_nPassTicks, m_nHealthTicks, m_nResetTicks;
    uint8_t m_bThreadCreated, m_bTimerCreated, m_bFlagsCreated;
    // The database and evaluator the pass fills (the sign's diagnostics
    // object unless a test hands another).
    CNotifications* m_pDB;

private:
    int Send();
    // Points the next reply at an area of display driver `dd` and sends the
    // request; false when it failed.
    bool Request(unsigned dd, unsigned index, uint8_t type, uint8_t area, uint16_t item, uint8_t mode,
                 uint8_t width, bool moduleRun, unsigned short* run);
};

extern TX_EVENT_FLAGS_GROUP g_DiagEventFlgs;  // "DIAGNOSTIC_EVENT_FLAGS"

#endif
