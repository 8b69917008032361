// A schedule state over a document read by the document readers (not
// owned), its tree built by the schedule state itself.  Release() takes the
// tree down before the document goes.
#ifndef TESTS_SCHEDULE_STATETREE_H
#define TESTS_SCHEDULE_STATETREE_H

#include "tests/gsoapreaders/ReadDocument.h"

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "schedule/ActivationState.h"
#include "schedule/DefaultActivationState.h"
#include "schedule/ListState.h"
#include "schedule/QorDate.h"
#include "schedule/RunItems.h"
#include "schedule/ScheduleState.h"
#include "schedule/TimeNotifier.h"

inline tm MakeTm(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    QorDate date(year, month, day, hour, minute, second, false);
    return date.GetTmDate();
}

inline int32_t Seconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QorDate(year, month, day, hour, minute, second, false).GetTimeTDate();
}

class TreeSchedule : public CommonSchedule::ScheduleState
{
public:
    TreeSchedule() : ScheduleState(false) {}
    ~TreeSchedule() override { Release(); }

    // Binds the state to the document (not owned) and builds the tree at the
    // notifier's time `now`, as a load does.
    void Load(ns2__ScheduleType* root, tm now)
    {
        timeNotifier->UpdateTime(&now);
        document = root;
        InitializeChildren();
    }

    // Every activation node of the tree, depth first.
    void ForEachActivation(const std::function<void(ActivationState*)>& visit)
    {
        std::vector<ActivationState*> work;
        auto push = [&work](gSoapToStateInfo* element) {
            if (element != nullptr)
                if (ActivationState* node = dynamic_cast<ActivationState*>(element->GetStateInfo()))
                    work.push_back(node);
        };
        if (document == nullptr)
            return;
        if (document->__union_ScheduleType == 2) {
            const ___ns2__union_ScheduleType_& run = document->union_ScheduleType.__union_ScheduleType_;
            for (int k = 0; k < run.__size_union_ScheduleType_; ++k)
                push(RunItemElement(run.__union_ScheduleType_[k].__union_ScheduleType_,
                                    run.__union_ScheduleType_[k].union_ScheduleType_));
        }
        push(document->ns2__Default);
        while (!work.empty()) {
            ActivationState* node = work.back();
            work.pop_back();
            visit(node);
            ns2__ActivationBaseType* element = node->ActivationElement();
            if (element == nullptr)
                continue;
            for (int k = 0; k < element->__size_ActivationBaseType_sequence; ++k) {
                const __ns2__ActivationBaseType_sequence& item = element->__ActivationBaseType_sequence[k];
                gSoapToStateInfo* child = RunItemElement(item.__union_ActivationBaseType, item.union_ActivationBaseType);
                push(child);
                if (item.__union_ActivationBaseType == 7 && item.union_ActivationBaseType.ns2__PlayFile->ns2__Default)
                    push(item.union_ActivationBaseType.ns2__PlayFile->ns2__Default);
            }
            push(element->ns2__Default);
        }
    }

    void Release()
    {
        if (document != nullptr)
            DeleteStateObjects(document);
        document = nullptr;
    }

    bool UpdateTime(tm now) { return timeNotifier->UpdateTime(&now); }
};

// Merges a newly read document into the running tree as a load that keeps
// the tree does (the schedule state's own merge), then takes down what is
// still bound to the old document and builds the new document's missing
// nodes.  The old document stays with its owner, unbound.
inline void MergeDocument(TreeSchedule& schedule, ns2__ScheduleType* next)
{
    schedule.Merge(next);
    schedule.DeleteStateObjects(schedule.document);
    schedule.document = next;
    schedule.InitializeChildren();
    schedule.UpdateScheduleTimeRange();
}

// The node bound to the n-th top-level item.
inline StateInfo* TopNode(ns2__ScheduleType* root, int n)
{
    const __ns2__union_ScheduleType_& item = root->union_ScheduleType.__union_ScheduleType_.__union_ScheduleType_[n];
    return RunItemElement(item.__union_ScheduleType_, item.union_ScheduleType_)->GetStateInfo();
}

// The element of the n-th top-level item, as an activation.
inline ns2__ActivationBaseType* TopElement(ns2__ScheduleType* root, int n)
{
    const __ns2__union_ScheduleType_& item = root->union_ScheduleType.__union_ScheduleType_.__union_ScheduleType_[n];
    return static_cast<ns2__ActivationBaseType*>(RunItemElement(item.__union_ScheduleType_, item.union_ScheduleType_));
}

// The node bound to the n-th run item of an activation element.
inline StateInfo* RunNode(ns2__ActivationBaseType* element, int n)
{
    const __ns2__ActivationBaseType_sequence& item = element->__ActivationBaseType_sequence[n];
    gSoapToStateInfo* child = RunItemElement(item.__union_ActivationBaseType, item.union_ActivationBaseType);
    return child != nullptr ? child->GetStateInfo() : nullptr;
}

#endif
