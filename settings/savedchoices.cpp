/*
 * Reads the saved choices through one TSqliteQuery, running each statement on it in turn. Every
 * function leaves the query holding its own last result, so other uses of that query must not
 * interleave with these calls. read gathers the folder, each selector's fragment, the parallel
 * count, the re-encode flag and the stall limit. readForWindow also runs every selector's listing,
 * so a file that cannot answer is found before a window exists.
 */
#include "settings/savedchoices.h"

#include "settings/batchsettings.h"
#include "settings/outputfolder.h"
#include "settings/selectors.h"
#include "settings/selectorstatements.h"
#include "settings/tsqlitequery.h"

namespace SavedChoices {

int selectorIndex(TSqliteQuery &query, int tag)
{
    query.run(SelectorStatements::savedIndexSql(tag));
    query.first();
    return query.integer(0);
}

QString fragment(TSqliteQuery &query, int tag, int position)
{
    query.run(SelectorStatements::lookupSql(tag, position));
    query.first();
    return query.text(0);
}

QString entryName(TSqliteQuery &query, int tag, int position)
{
    query.run(SelectorStatements::listingSql(tag));
    // Compares each row's cmbex_index with the position rather than counting rows, so gaps in the
    // numbering still find the right name; no match gives an empty name.
    for (query.first(); !query.eof(); query.next()) {
        if (query.integer(0) == position)
            return query.text(1);
    }
    return QString();
}

QString outputFolder(TSqliteQuery &query)
{
    query.run(OutputFolder::loadStatement());
    query.first();
    const QString folder = query.text(0);
    return folder.isEmpty() ? OutputFolder::defaultFolder() : folder;
}

int simultaneous(TSqliteQuery &query)
{
    const int tag = Selectors::ParallelTag;
    return BatchSettings::simultaneousOf(entryName(query, tag, selectorIndex(query, tag)));
}

bool reencodeFitting(TSqliteQuery &query)
{
    query.run(BatchSettings::loadStatement(BatchSettings::ReencodeKey));
    query.first();
    // No row counts as false; any nonzero integer counts as true.
    return !query.eof() && query.integer(0) != 0;
}

int stallSeconds(TSqliteQuery &query, int fallback)
{
    query.run(BatchSettings::loadStatement(BatchSettings::StallKey));
    query.first();
    bool number = false;
    // No row, text such as "abc", or "0" all lead to the fallback; " 45 " gives 45.
    const int seconds = query.eof() ? 0 : query.text(0).trimmed().toInt(&number);
    return number && seconds > 0 ? seconds : fallback;
}

Choices read(TSqliteQuery &query)
{
    Choices choices;
    choices.folder = outputFolder(query);
    for (const Selectors::Selector &selector : Selectors::All)
        choices.fragments << fragment(query, selector.tag, selectorIndex(query, selector.tag));
    choices.simultaneous = simultaneous(query);
    choices.reencodeFitting = reencodeFitting(query);
    choices.stallSeconds = stallSeconds(query, 0);
    return choices;
}

void readForWindow(TSqliteQuery &query)
{
    read(query);
    for (const Selectors::Selector &selector : Selectors::All)
        query.run(SelectorStatements::optionRowsSql(selector.tag));
}

} // namespace SavedChoices
