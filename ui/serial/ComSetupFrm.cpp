// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/ComSetupFrm.h"

#include "ui_ComSetupFrm.h"

#include <QComboBox>
#include <QFileInfo>
#include <QPushButton>
#include <QScreen>
#include <QSerialPortInfo>

#include <algorithm>
#include <span>

namespace nolvar {

namespace {

// Fills a list from a setting's table: each entry shows its text and carries its value,
// and the entry of `current` is selected.
template <typename TEntry, typename TEnum>
void Fill(QComboBox* list, std::span<const TEntry> entries, TEnum current)
{
    // Entries go in table order, so the list reads as the table does. The value travels as the
    // entry's data, and nothing later depends on the text or the index.
    for (const TEntry& entry : entries) {
        list->addItem(QString::fromLatin1(entry.Text), QVariant::fromValue(entry.Value));
    }
    // A value with no row gives -1, which clears the selection; Chosen then returns its fallback.
    list->setCurrentIndex(list->findData(QVariant::fromValue(current)));
}

// The value the selected entry carries; `fallback` when nothing is selected.
template <typename TEnum> TEnum Chosen(const QComboBox* list, TEnum fallback)
{
    // With nothing selected the data is an invalid QVariant. Converting that would give enumerator
    // 0, brCustom for a baud rate, so the type is checked first.
    const QVariant value = list->currentData();
    return value.metaType() == QMetaType::fromType<TEnum>() ? value.value<TEnum>() : fallback;
}

} // namespace

TComSetupFrm::TComSetupFrm(const TComSettings& settings, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TComSetupFrm>()), FSettings(settings)
{
    ui->setupUi(this);

    ui->cbPort->addItems(PortNames(settings.Port));
    // Filling an empty list selects its first entry by itself. Setting the index even when it is
    // -1 undoes that, so a port the operator never chose is not handed back.
    ui->cbPort->setCurrentIndex(ui->cbPort->findText(settings.Port, Qt::MatchExactly));
    Fill(ui->cbBaudRate, BaudRateEntries(), settings.BaudRate);
    Fill(ui->cbDataBits, DataBitsEntries(), settings.DataBits);
    Fill(ui->cbStopBits, StopBitsEntries(), settings.StopBits);
    Fill(ui->cbParity, ParityEntries(), settings.Parity);
    Fill(ui->cbFlowControl, FlowControlEntries(), FlowControlKind(settings.FlowControl));

    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The size must be final before the move, because rect() supplies the half size to subtract: a
    // 400x300 dialog on a 1920x1080 area at the origin goes to (959 - 199, 539 - 149) = (760,
    // 390).
    adjustSize();
    if (const QScreen* display = screen()) {
        move(display->availableGeometry().center() - rect().center());
    }
}

TComSetupFrm::~TComSetupFrm() = default;

TComSettings TComSetupFrm::settings() const
{
    TComSettings result = FSettings;
    result.Port = ui->cbPort->currentIndex() < 0 ? QString() : ui->cbPort->currentText();
    result.BaudRate = Chosen(ui->cbBaudRate, FSettings.BaudRate);
    result.DataBits = Chosen(ui->cbDataBits, FSettings.DataBits);
    result.StopBits = Chosen(ui->cbStopBits, FSettings.StopBits);
    result.Parity = Chosen(ui->cbParity, FSettings.Parity);
    // No selection counts as fcCustom, so the flags copied from FSettings survive in both cases.
    ApplyFlowControl(result.FlowControl, Chosen(ui->cbFlowControl, TFlowControl::fcCustom));
    return result;
}

QStringList TComSetupFrm::PortNames(const QString& current)
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        // The full device path, such as /dev/ttyUSB0, is the form in which `current` is compared
        // below.
        names.append(info.systemLocation());
    }
    // Qt enumerates neither pseudo-terminals nor the stable /dev/serial/by-id links.
    if (!current.isEmpty() && !names.contains(current) && QFileInfo::exists(current)) {
        names.append(current);
    }
    names.removeDuplicates();
    // Plain text order: ttyS10 comes before ttyS2.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace nolvar
