/*
 * Declares a schedule node that wraps a delete-file element and reads its attributes from that
 * element on each call, keeping no copies.
 */
#ifndef SCHEDULE_DELETEFILESTATE_H
#define SCHEDULE_DELETEFILESTATE_H

#include "schedule/EventState.h"

class ns2__DeleteFileType;

// The node of a delete-file element.
class DeleteFileState : public EventState
{
public:
    explicit DeleteFileState(ns2__DeleteFileType* element);
    ~DeleteFileState() override;

    int MatchID(gSoapToStateInfo* other) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    bool HasId() override;
    std::string GetId() override;

    // 0 when absent.
    uint32_t GetFileId();
    // "" when absent.
    std::string GetUniqueFilename();

    // Null when the node has no element, so callers test it before reading.
    ns2__DeleteFileType* Element() const;
};

#endif
