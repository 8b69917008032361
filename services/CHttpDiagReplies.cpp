// The reader of the diagnostics service's XML replies: the commands of a
// poll reply (reading mode 0) go into the command schedule, the files of a
// file-list reply (reading mode 3) into the upload file list.  Text content
// and element ends are not used.
#include "mon_calls.h"
#include "services/CHttpDiagAppLayer.h"
#include "services/CUseDiagRdCmd.h"
#include "services/CUseDiagWrCmd.h"
#include "services/DiagCommandAttributes.h"

uint32_t CHttpDiagAppLayer::ReplyBodyLength() const
{
    if (m_nContentLength <= 0)
        return 0;
    return m_nContentLength > int32_t(kReplyBodySize) ? kReplyBodySize : uint32_t(m_nContentLength);
}

void CHttpDiagAppLayer::ReadReplyBody(uint8_t mode)
{
    m_nReadingMode = mode;
    XML_Reset();
    XML_Parse(m_Parser, reinterpret_cast<const char*>(m_ReplyBody), int(ReplyBodyLength()), 1);
}

void CHttpDiagAppLayer::startElement(const char* name, const char** attributes)
{
    CUseDiagRdCmd readCommand;
    CUseDiagWrCmd writeCommand;
    if (m_nReadingMode == kReadFileList) {
        mon_printf("element =%s\n\r", name);
        m_FileList.Use(name, attributes);
        return;
    }
    if (m_nReadingMode != kReadPoll)
        return;
    if (DiagNameIs(name, "PollResponseDataset")) {
        for (const char** at = attributes; at && at[0] && at[1]; at += 2) {
            if (DiagNameIs(at[0], "Upload_Interval_Seconds")) {
                m_Schedule.SetUploadInterval(int32_t(DiagDecimal(at[1])));
                m_bUploadIntervalGiven = 1;
            }
        }
    } else if (DiagNameIs(name, "RCMDS")) {
        readCommand.Use(m_ScratchCommand, attributes);
        m_Schedule.AddEntry(&m_ScratchCommand);
        if (!m_bUploadIntervalGiven) {
            m_Schedule.SetUploadInterval(m_nHeaderPollInterval);
            m_bUploadIntervalGiven = 1;
        }
    } else if (DiagNameIs(name, "WCMDS")) {
        writeCommand.Use(m_ScratchCommand, attributes);
        m_Schedule.AddEntry(m_ScratchCommand);
    }
}

void CHttpDiagAppLayer::endElement(const char*) {}

void CHttpDiagAppLayer::charData(const char*, int) {}
