#pragma once
// The serial port's setup dialog, and how its choices reach the port.

#include "serialsettings.h"

#include <QComboBox>
#include <QDialog>

#include <string>
#include <vector>

class QGridLayout;

namespace skarvel {

// One of the dialog's drop-down lists. A screen reader reads its value (the
// entry shown) as the entry that is selected, where Qt lets the list say
// which one is (6.5 and later). Before that it reads the value through the
// text interface as well as the name, and hears a new value as new text that
// is selected: Orca looks for a list's value there when it cannot ask the
// list which entry is selected.
class SettingsList : public QComboBox {
    Q_OBJECT
public:
    explicit SettingsList(QWidget *parent = nullptr);

#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
private:
    void tellNewValue();

    QString shown_;
#endif
};

enum class FlowChoice { Hardware, Software, None, Custom };

// What the "Flow control" list shows for the port's settings.
FlowChoice flowChoiceOf(const FlowControl &flow);
// Choosing Hardware, Software or None first turns RTS handshaking, CTS output
// flow and XON/XOFF off, then switches on its own; Custom changes nothing.
// DTR and DSR settings are never touched.
void applyFlowChoice(FlowControl &flow, FlowChoice choice);

class SetupDialog : public QDialog {
    Q_OBJECT
public:
    // ports: the names for the "Port" list, e.g. from availableComPorts().
    SetupDialog(const SerialSettings &current, const std::vector<std::string> &ports,
                QWidget *parent = nullptr);
    // The settings as chosen; a chosen port name already normalised to
    // "COM1" … "COM16". With nothing selected in "Port" the port stays as it is.
    SerialSettings chosen() const;

private:
    void addLists(QGridLayout *grid, QWidget *group, const std::vector<std::string> &ports);
    void selectCurrent();

    SerialSettings current_;
    QComboBox *port_ = nullptr;
    QComboBox *baudRate_ = nullptr;
    QComboBox *dataBits_ = nullptr;
    QComboBox *stopBits_ = nullptr;
    QComboBox *parity_ = nullptr;
    QComboBox *flowControl_ = nullptr;
};

} // namespace skarvel
