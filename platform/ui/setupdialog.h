#pragma once
// The serial port's setup dialog, and how its choices reach the port.

#include "serialsettings.h"

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;

namespace skarvel {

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
    SerialSettings current_;
    QComboBox *port_ = nullptr;
    QComboBox *baudRate_ = nullptr;
    QComboBox *dataBits_ = nullptr;
    QComboBox *stopBits_ = nullptr;
    QComboBox *parity_ = nullptr;
    QComboBox *flowControl_ = nullptr;
};

} // namespace skarvel
