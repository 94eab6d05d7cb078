/*
 * Fills the combo boxes of a dialog from a TComSettings and reads them back into a new one. Except
 * for the port, the position of an entry in its list is the enum value itself, so the entries in
 * the form must stand in the order of the enumerators. The settings given at construction stay in
 * FSettings; settings() starts from a copy of them.
 */
#include "ComSetupFrm.h"

#include "ui_ComSetupFrm.h"

#include <QFileInfo>
#include <QPushButton>
#include <QScreen>
#include <QSerialPortInfo>

#include <algorithm>

namespace nolvar {

namespace {

// An index of -1, a box with nothing selected, gives the fallback; 2 gives the enumerator whose
// value is 2.
template <typename TEnum> TEnum FromIndex(int index, TEnum fallback)
{
    return index < 0 ? fallback : static_cast<TEnum>(index);
}

} // namespace

TComSetupFrm::TComSetupFrm(const TComSettings& settings, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TComSetupFrm>()), FSettings(settings)
{
    ui->setupUi(this);

    ui->cbPort->addItems(PortNames(settings.Port));
    // findText gives -1 for a port that is not listed, which leaves the box unselected; settings()
    // then returns an empty Port.
    ui->cbPort->setCurrentIndex(ui->cbPort->findText(settings.Port, Qt::MatchExactly));
    ui->cbBaudRate->setCurrentIndex(static_cast<int>(settings.BaudRate));
    ui->cbDataBits->setCurrentIndex(static_cast<int>(settings.DataBits));
    ui->cbStopBits->setCurrentIndex(static_cast<int>(settings.StopBits));
    ui->cbParity->setCurrentIndex(static_cast<int>(settings.Parity));
    ui->cbFlowControl->setCurrentIndex(static_cast<int>(FlowControlKind(settings.FlowControl)));

    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);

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
    result.BaudRate = FromIndex(ui->cbBaudRate->currentIndex(), FSettings.BaudRate);
    result.DataBits = FromIndex(ui->cbDataBits->currentIndex(), FSettings.DataBits);
    result.StopBits = FromIndex(ui->cbStopBits->currentIndex(), FSettings.StopBits);
    result.Parity = FromIndex(ui->cbParity->currentIndex(), FSettings.Parity);
    ApplyFlowControl(result.FlowControl,
                     FromIndex(ui->cbFlowControl->currentIndex(), TFlowControl::fcCustom));
    return result;
}

QStringList TComSetupFrm::PortNames(const QString& current)
{
    QStringList names;
    // Lists full paths such as /dev/ttyUSB0, so that current, also a path, can be compared with
    // them.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        names.append(info.systemLocation());
    }
    // Qt enumerates neither pseudo-terminals nor the stable /dev/serial/by-id links.
    if (!current.isEmpty() && !names.contains(current) && QFileInfo::exists(current)) {
        names.append(current);
    }
    names.removeDuplicates();
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace nolvar
