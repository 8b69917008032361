#ifndef SCHEDULE_PROPERTIES_H
#define SCHEDULE_PROPERTIES_H

#include <map>
#include <string>

class ns2__PropertiesType;

namespace CommonSchedule {

// The name/value properties of a schedule or zones document, one value per
// name, in byte-wise name order.  Names and values are kept as they stand.
class Properties
{
public:
    typedef std::map<std::string, std::string> Table;

    Properties();
    ~Properties();

    // Replaces the table with the document's entries (a later entry of the
    // same name wins); null changes nothing.
    void SetGSoap(ns2__PropertiesType* element);
    // Replaces the table with a copy of the other; null changes nothing.
    void SetProperties(Properties* other);

    int GetSize();
    // Name and value of the entry at a position in name order; empty
    // outside 0 .. size - 1.
    std::string GetPropertyName(int index);
    std::string GetProperty(int index);
    // Value under the name; a missing name is entered with an empty value.
    std::string GetProperty(std::string name);

    Table::const_iterator Find(const std::string& name) const;
    Table::const_iterator End() const;

private:
    Table m_table;
};

} // namespace CommonSchedule

#endif
