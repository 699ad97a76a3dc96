// Selector and output-folder operations of the main window's controller.

#include "mainwindow/tffmpegfunc.h"

#include "mainwindow/tffmpegfrm.h"
#include "batch/batchrun.h"
#include "batch/hardwaredetection.h"
#include "conversion/hardwareencoders.h"
#include "conversion/outputformat.h"
#include "settings/selectors.h"
#include "settings/batchsettings.h"
#include "settings/esqliteerror.h"
#include "settings/outputfolder.h"
#include "settings/savedchoices.h"
#include "settings/selectorstatements.h"
#include "settings/tsqlitequery.h"
#include "settings/windowstate.h"
#include "widgets/tjvcombobox.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QDir>
#include <QHash>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

// Fills each box in SelectorControls in turn. Every fill runs its statements on the one shared
// SqliteQuery, so one fill's rows are read to the end before the next query replaces them.
void TFFmpegFunc::FillSelectors()
{
    for (TJvComboBox *selector : m_frm.SelectorControls)
        FillSelector(selector);
}

namespace {

// The codec selector is the box carrying the first tag of Selectors::All. ReplacedCodecNote and
// HardwareEncodersFound reach it as SelectorControls[0].
constexpr int CodecTag = Selectors::All[0].tag;

} // namespace

void TFFmpegFunc::FillSelector(TJvComboBox *selector)
{
    // Cleared first, so a refill such as the one after the hardware trial replaces the entries
    // instead of appending to them.
    selector->clearItems();
    if (selector->Tag == CodecTag) {
        FillCodecSelector(selector);
        return;
    }
    // Column 1 of the listing rows holds the text shown for each entry.
    SqliteQuery->run(SelectorStatements::listingSql(selector->Tag));
    for (SqliteQuery->first(); !SqliteQuery->eof(); SqliteQuery->next())
        selector->appendItem(SqliteQuery->text(1));
    // Set from code: raises no change event, so filling stores nothing.
    selector->setItemIndex(ReadSavedIndex(selector->Tag));
}

// Builds the codec list from every option row. A row whose encoder is a known hardware encoder
// missing from the passed list is left out and remembered with its software counterpart. A
// hardware row that passed is shown with its device's name.
void TFFmpegFunc::FillCodecSelector(TJvComboBox *selector)
{
    const QList<HardwareEncoders::Passed> passed = m_frm.hardware().passed();
    QList<int> hidden;
    QHash<int, int> softwareRows; // of the hidden rows
    SqliteQuery->run(SelectorStatements::optionRowsSql(selector->Tag));
    for (SqliteQuery->first(); !SqliteQuery->eof(); SqliteQuery->next()) {
        // Column 0 is the row number that gets stored as the choice, column 1 the caption, and
        // column 2 the option text from which videoEncoderIn takes the encoder name.
        const int row = SqliteQuery->integer(0);
        QString text = SqliteQuery->text(1);
        const QByteArray encoder = OutputFormat::videoEncoderIn(SqliteQuery->text(2).toUtf8());
        if (const HardwareEncoders::Encoder *hardware = HardwareEncoders::byName(encoder)) {
            const auto found = std::find_if(passed.begin(), passed.end(),
                                            [&](const HardwareEncoders::Passed &one) { return one.encoder == encoder; });
            if (found == passed.end()) {
                hidden << row;
                softwareRows.insert(row, hardware->softwareRow);
                continue;
            }
            text = HardwareEncoders::caption(text, found->deviceName);
        }
        selector->appendItem(text);
    }
    // Kept on the form so that SelectedRow can later turn an item index back into a row number
    // with these same rows counted out.
    m_frm.HiddenCodecRows = hidden;
    // A saved hardware encoder that does not work here (or is not known to
    // yet) shows as the same codec in software; the saved choice stays, for
    // when it works again.
    const int saved = ReadSavedIndex(selector->Tag);
    // A saved row that was not hidden maps to itself. Example: saved row 5 is hidden with software
    // row 2, so row 2 is selected while 5 stays stored.
    const int row = softwareRows.value(saved, saved);
    selector->setItemIndex(SelectorStatements::positionOf(row, hidden));
}

// Only the codec box leaves rows out. For every other box an empty list is passed, so the item
// index is turned into the row number with nothing skipped.
int TFFmpegFunc::SelectedRow(TJvComboBox *selector) const
{
    return SelectorStatements::rowAt(selector->ItemIndex(),
                                     selector->Tag == CodecTag ? m_frm.HiddenCodecRows : QList<int>());
}

// Scans all option rows of the tag for the one numbered row. When no row matches, the result is a
// pair of empty strings.
std::pair<QString, QString> TFFmpegFunc::RowEntry(int tag, int row)
{
    SqliteQuery->run(SelectorStatements::optionRowsSql(tag));
    for (SqliteQuery->first(); !SqliteQuery->eof(); SqliteQuery->next()) {
        if (SqliteQuery->integer(0) == row)
            return {SqliteQuery->text(1), SqliteQuery->text(2)};
    }
    return {};
}

QString TFFmpegFunc::ReplacedCodecNote()
{
    TJvComboBox *codec = m_frm.SelectorControls[0];
    const int saved = ReadSavedIndex(CodecTag);
    const int shown = SelectedRow(codec);
    // A note is produced only when the stored choice was one of the hidden hardware rows. A saved
    // row that differs for any other reason gives an empty text.
    if (saved == shown || !m_frm.HiddenCodecRows.contains(saved))
        return QString();
    // The wording depends on whether the hardware trial is still running or has finished without
    // this encoder passing.
    const QString why = m_frm.hardware().isRunning() ? QStringLiteral("has not finished its trial on this machine yet")
                                                     : QStringLiteral("did not pass its trial on this machine");
    return QStringLiteral("%1 %2: %3 is used instead").arg(RowEntry(CodecTag, saved).first, why, codec->currentText());
}

void TFFmpegFunc::HardwareEncodersFound()
{
    // Refilled because the passed list has changed, which changes both the hidden rows and the
    // device captions.
    FillSelector(m_frm.SelectorControls[0]);
    // A device's name may make the list's longest entry longer.
    m_frm.fitText();
    const QString note = ReplacedCodecNote();
    if (!note.isEmpty())
        ShowBatchStatus(note);
}

int TFFmpegFunc::ReadSavedIndex(int tag)
{
    return SavedChoices::selectorIndex(*SqliteQuery, tag);
}

QString TFFmpegFunc::LookupFragment(TJvComboBox *selector)
{
    return SavedChoices::fragment(*SqliteQuery, selector->Tag, SelectedRow(selector));
}

void TFFmpegFunc::SaveSelection(TJvComboBox *selector)
{
    // Used from the next file that starts, saved or not.
    if (selector->Tag == Selectors::ParallelTag)
        UseSimultaneous();
    try {
        SqliteQuery->run(SelectorStatements::storeIndexSql(selector->Tag, SelectedRow(selector)));
    } catch (const ESQLiteError &error) {
        // The box must not suggest that the choice will be there next time.
        throw ESQLiteError(std::string("Your choice was not saved and will be lost when Halvora ends: ") + error.what(),
                           error.errorCode());
    }
}

void TFFmpegFunc::LoadOutputDir()
{
    m_frm.JvEditDir->setText(SavedChoices::outputFolder(*SqliteQuery));
}

void TFFmpegFunc::ChooseOutputDir()
{
    // Opens in the current output folder, with no name typed in: accepting
    // right away chooses the folder the dialog shows.
    QFileDialog dialog(&m_frm, QStringLiteral("Please select the folder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setDirectory(m_frm.JvEditDir->text());
    // Cancelling leaves the shown folder and the stored one as they were.
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString folder = dialog.selectedFiles().value(0);
    if (folder.isEmpty())
        return;
    // Shown first, so conversions use the choice even when storing it fails.
    m_frm.JvEditDir->setText(folder);
    try {
        SqliteQuery->run(OutputFolder::storeStatement(folder));
    } catch (const ESQLiteError &error) {
        throw ESQLiteError(
            std::string("The output folder is used but was not saved and will be lost when Halvora ends: ") + error.what(),
            error.errorCode());
    }
}

void TFFmpegFunc::OpenOutputDir()
{
    // A folder that cannot be opened is not reported.
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_frm.JvEditDir->text()));
}

namespace {

// The text kept under a key; empty when nothing is kept or the settings
// file cannot be read (the caller then uses its default).
QString keptText(TSqliteQuery *query, const char *key)
{
    // With no query, the result is empty and the caller falls back to its default, the same as for
    // nothing kept.
    if (!query)
        return QString();
    try {
        query->run(WindowState::loadStatement(key));
        query->first();
        // No row after first() means nothing is kept under the key.
        return query->eof() ? QString() : query->text(0);
    } catch (const ESQLiteError &error) {
        qWarning("Halvora: could not read %s from the settings file: %s", key, error.what());
        return QString();
    }
}

void keepText(TSqliteQuery *query, const char *key, const QString &value)
{
    if (!query)
        return;
    try {
        query->run(WindowState::storeStatement(key, value));
    } catch (const ESQLiteError &error) {
        qWarning("Halvora: could not keep %s in the settings file: %s", key, error.what());
    }
}

} // namespace

QSize TFFmpegFunc::KeptWindowSize()
{
    // Only up to five digits on each side are accepted. "1280x720" gives 1280 by 720, while
    // "1280x" or "-5x3" gives an invalid QSize.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const QRegularExpressionMatch match = form.match(keptText(SqliteQuery, WindowState::SizeKey));
    if (!match.hasMatch())
        return QSize();
    return QSize(match.captured(1).toInt(), match.captured(2).toInt());
}

void TFFmpegFunc::KeepWindowSize()
{
    // When maximized or full screen, the normal geometry is kept, so the next start restores the
    // unmaximized size rather than the screen's size.
    const QSize size = m_frm.isMaximized() || m_frm.isFullScreen() ? m_frm.normalGeometry().size() : m_frm.size();
    // An empty or negative size is never written.
    if (size.isValid())
        keepText(SqliteQuery, WindowState::SizeKey,
                 QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
}

QString TFFmpegFunc::AddFolder()
{
    const QString kept = keptText(SqliteQuery, WindowState::AddFolderKey);
    // A kept folder that no longer exists is skipped. The Movies location is used next, and the
    // home folder when that does not exist either.
    if (!kept.isEmpty() && QDir(kept).exists())
        return kept;
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return QDir(videos).exists() ? videos : QDir::homePath();
}

void TFFmpegFunc::KeepAddFolder(const QString &folder)
{
    keepText(SqliteQuery, WindowState::AddFolderKey, folder);
}

void TFFmpegFunc::LoadBatchSettings()
{
    // Takes the count from whatever the parallel box shows at this moment.
    UseSimultaneous();
    m_frm.JvCheckReencode->setChecked(SavedChoices::reencodeFitting(*SqliteQuery));
    m_frm.batch().setStallLimit(SavedChoices::stallSeconds(*SqliteQuery, BatchRun::DefaultStallSeconds));
}

void TFFmpegFunc::UseSimultaneous()
{
    // Typed text that names no entry, like a position not in the list, reads as Automatic.
    const TJvComboBox *selector = m_frm.selectorOf(Selectors::ParallelTag);
    const int position = selector->ItemIndex();
    // A position below zero means no listed entry is chosen and is passed on as 0.
    m_frm.batch().setSimultaneous(position < 0 ? 0 : BatchSettings::simultaneousOf(selector->itemText(position)));
}

namespace {

void storeBatchSetting(TSqliteQuery *query, const char *key, const QString &value)
{
    try {
        // A failure is rethrown with its error code and a message saying the choice will be lost.
        // Unlike keepText, a failure here reaches the caller.
        query->run(BatchSettings::storeStatement(key, value));
    } catch (const ESQLiteError &error) {
        throw ESQLiteError(std::string("Your choice was not saved and will be lost when Halvora ends: ") + error.what(),
                           error.errorCode());
    }
}

} // namespace

void TFFmpegFunc::SaveReencode()
{
    // Stored as the text "1" or "0".
    storeBatchSetting(SqliteQuery, BatchSettings::ReencodeKey,
                      m_frm.JvCheckReencode->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}
