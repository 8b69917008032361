/*
 * Holds and merges sequences of events that own their elements through raw pointers. The merging
 * constructor consumes its children, and Unroll flattens a nested result into single events; both
 * clear a slot when its element moves, so that each element is deleted once. The cursor serves
 * playback one element at a time.
 */
#include "schedule/EventWrappers/Events.h"

#include <algorithm>
#include <set>

#include "schedule/Int32.h"

namespace EventWrappers {

namespace {

const int kMaxGroupSize = 1000;

} // namespace

Events::Events(std::vector<StateInfo*> statePath)
    : Event(std::move(statePath)), owningList(nullptr), enclosingList(nullptr), cursor(0)
{
}

Events::Events(ListState* list, std::vector<StateInfo*> statePath)
    : Event(std::move(statePath)), owningList(list), enclosingList(nullptr), cursor(0)
{
}

Events::Events(std::vector<Events*> children, int count, std::string epr)
    : Event(), owningList(nullptr), enclosingList(nullptr), cursor(0)
{
    size_t held = 0;
    bool single = true;
    for (Events* child : children) {
        held += child->elements.size();
        // A single child with two or more elements switches the whole merge to the other way of
        // counting.
        if (child->GetSize() > 1)
            single = false;
    }

    if (children.empty())
        return;

    if (epr == "all" && single) {
        Events* group = new Events(std::vector<StateInfo*>());
        // The group now owns the children, so this branch must return before the release loop at
        // the end.
        group->elements.assign(children.begin(), children.end());
        elements.push_back(group);
        return;
    }

    // Takes elements in turn from the children; a repeat enters as a clone.
    std::vector<size_t> positions(children.size(), 0);
    size_t childIndex = 0;
    std::set<Event*> taken;
    // Children [a, b] and [c] give a, c, b, then clones of c and a: the turn passes to the next
    // child after each element, and each child wraps on its own.
    auto take = [&]() -> Event* {
        // Children without elements are passed over; every child holds one
        // when the list calls, but a sequence may come here empty.
        for (size_t tries = 0; tries < children.size(); ++tries) {
            Events* child = children[childIndex];
            size_t& pos = positions[childIndex];
            childIndex = (childIndex + 1) % children.size();
            if (child->elements.empty())
                continue;
            Event* element = child->elements[pos];
            pos = (pos + 1) % child->elements.size();
            if (element == nullptr)
                continue;
            // The insertion fails for an element already handed out; moving it again would give it
            // two owners.
            if (taken.insert(element).second)
                return element;
            return element->Clone();
        }
        return nullptr;
    };

    if (epr == "1") {
        // When no child holds several, one round is made whatever the count: three one-element
        // children give three elements even for a count of 10.
        const int n = single ? static_cast<int>(children.size()) : count;
        if (n > 0) {
            elements.reserve(std::min(static_cast<size_t>(n), held));
            for (int i = 0; i < n; ++i)
                if (Event* element = take())
                    elements.push_back(element);
        }
    } else {
        int groupSize = static_cast<int>(children.size());
        if (single) {
            int32_t leading = 0;
            // With one-element children a, b, c, epr "2" and count 3, the groups are [a, b], [c,
            // a] and [b, c], the second round being clones. A text without a leading number gives
            // size 0 and so no groups.
            groupSize = ReadStreamInt(epr, leading) ? leading : 0;
        }
        if (groupSize > kMaxGroupSize)
            groupSize = kMaxGroupSize;
        if (groupSize > 0 && count > 0) {
            elements.reserve(std::min(static_cast<size_t>(count), held));
            for (int g = 0; g < count; ++g) {
                Events* group = new Events(std::vector<StateInfo*>());
                group->elements.reserve(std::min(static_cast<size_t>(groupSize), held));
                for (int i = 0; i < groupSize; ++i)
                    if (Event* element = take())
                        group->elements.push_back(element);
                elements.push_back(group);
            }
        }
    }

    // The children are emptied: what was not taken is released, the shells
    // are freed.
    for (Events* child : children) {
        for (Event*& element : child->elements) {
            // Taken elements belong to the result by now and only lose their slot here. With every
            // slot null, deleting the child frees just the shell.
            if (element != nullptr && taken.count(element) == 0)
                delete element;
            element = nullptr;
        }
        delete child;
    }
}

Events::~Events()
{
    for (Event*& element : elements) {
        delete element;
        element = nullptr;
    }
}

void Events::Advance()
{
}

bool Events::IsActive(tm*)
{
    // Answered here because the base would say false for a sequence, which has no node; its
    // elements have to be asked one by one.
    return true;
}

bool Events::IsValid()
{
    return true;
}

Event* Events::Clone()
{
    // The copy is deep and starts with its cursor at 0. Cleared slots are dropped, so it can be
    // shorter than the original.
    Events* copy = new Events(owningList, path);
    copy->elements.reserve(elements.size());
    for (Event* element : elements)
        if (element != nullptr)
            copy->elements.push_back(element->Clone());
    ClonePlaceholdersInto(copy);
    return copy;
}

Event* Events::GetCurrentEvent() const
{
    if (cursor < GetSize())
        return elements[static_cast<size_t>(cursor)];
    return nullptr;
}

void Events::IncrementIndex()
{
    // Stops at the size, so after the last element GetCurrentEvent keeps answering null.
    if (cursor < GetSize())
        ++cursor;
}

void Events::ClearChildReferences()
{
    // The size stays the same, but the destructor then frees nothing, so the elements must have
    // another owner by now.
    for (Event*& element : elements)
        element = nullptr;
}

void Events::Reserve(int n)
{
    if (n > 0)
        elements.reserve(static_cast<size_t>(n));
}

int Events::Unroll(Events* target, int count, Events* source)
{
    int added = 0;
    const int size = source->GetSize();
    int position = 0;
    for (; position < size && added < count; ++position) {
        Event* element = source->elements[static_cast<size_t>(position)];
        // Cleared before the element is moved or deleted, so that source never still owns it.
        source->elements[static_cast<size_t>(position)] = nullptr;
        if (element == nullptr)
            continue;
        if (element->GetWrapperType() == 0) {
            // For [a, [b, c], d] and a count of 2, a moves, the nested call gets a count of 1,
            // moves b and deletes c, and the loop below deletes d. The cast relies on kind 0
            // meaning a sequence.
            added += Unroll(target, count - added, static_cast<Events*>(element));
            delete element;
        } else {
            target->elements.push_back(element);
            ++added;
        }
    }
    for (; position < size; ++position) {
        delete source->elements[static_cast<size_t>(position)];
        source->elements[static_cast<size_t>(position)] = nullptr;
    }
    return added;
}

} // namespace EventWrappers
