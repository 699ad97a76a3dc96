#pragma once

#include <QList>
#include <QString>

class TSqliteQuery;

// The user's saved conversion choices as the settings file holds them: what
// the window shows when it opens, and what a conversion without a window
// uses. Each function throws ESQLiteError when the file cannot tell.
namespace SavedChoices {

// The saved list position of the selector with that Tag.
int selectorIndex(TSqliteQuery &query, int tag);
// The ffmpeg fragment of a selector's entry at a list position.
QString fragment(TSqliteQuery &query, int tag, int position);
// The entry's name as the list shows it; empty for a position not in the list.
QString entryName(TSqliteQuery &query, int tag, int position);
// The stored output folder; the default folder when none is stored.
QString outputFolder(TSqliteQuery &query);
// "Simultaneous conversions": 0 for Automatic, else the number of encoders.
int simultaneous(TSqliteQuery &query);
// "Re-encode streams that already fit".
bool reencodeFitting(TSqliteQuery &query);
// The stall limit in seconds; `fallback` when none is stored.
int stallSeconds(TSqliteQuery &query, int fallback);

struct Choices {
    QString folder;
    QList<QString> fragments; // every selector's saved fragment, in command-line order
    int simultaneous = 0;
    bool reencodeFitting = false;
    int stallSeconds = 0; // 0: none stored
};

// Everything at once.
Choices read(TSqliteQuery &query);

// What the window reads as it opens, read() and every selector's entries, so
// that a start finds out before there is a window whether the file can tell.
void readForWindow(TSqliteQuery &query);

} // namespace SavedChoices
