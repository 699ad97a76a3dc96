/*
 * Builds the batch_settings statements through one KeyValueTable, and reads an encoder count from
 * an entry name.
 */
#include "settings/batchsettings.h"

#include "settings/keyvaluetable.h"

namespace BatchSettings {

namespace {
constexpr KeyValueTable Table{"batch_settings", "setting_key", "setting_value"};
}

int simultaneousOf(const QString &entryName)
{
    bool number = false;
    const int encoders = entryName.toInt(&number);
    // "4" gives 4; "Automatic", "0" and "-1" all give 0.
    return number && encoders > 0 ? encoders : 0;
}

QString loadStatement(const char *key)
{
    return Table.loadStatement(key);
}

QString storeStatement(const char *key, const QString &value)
{
    return Table.storeStatement(key, value);
}

QString allStatement()
{
    return Table.allStatement();
}

} // namespace BatchSettings
