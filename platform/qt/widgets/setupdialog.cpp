#include "setupdialog.h"

#include "accessiblefactory.h"
#include "portname.h"
#include "readonlytext.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

#include <type_traits>

namespace skarvel {

namespace {

// Qt 6.5 lets an interface say which of its items are selected, and its
// AT-SPI bridge hands that to the screen reader, which takes the selected
// entry as the list's value. Qt's own combo box does not say it (6.8 still),
// so the list says it itself. Before 6.5 the screen reader cannot ask; it
// reads the list's value as its text instead, and a new value as text that
// is put in selected (SettingsList::tellNewValue).
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#define SKARVEL_LIST_VALUE_AS_SELECTION 1
using ListValueBase = QAccessibleWidget;
#else
#define SKARVEL_LIST_VALUE_AS_SELECTION 0
using ListValueBase = AccessibleReadOnlyTextWidget;
#endif

// Qt's own list interface with the value told as above: a combo box whose
// one child is its drop-down view, labelled by its label, the entry shown as
// its value (and before Qt 6.5 as its name, as Qt's own list has it);
// "Press" and "Show menu" open and close the drop-down.
// Laid out by hand: clang-format 14 takes the conditional base for the end of
// the class head and lays the body out unlike 19.
// clang-format off
class AccessibleSettingsList : public ListValueBase
#if SKARVEL_LIST_VALUE_AS_SELECTION
    , public QAccessibleSelectionInterface
#endif
{
public:
    explicit AccessibleSettingsList(SettingsList *list) : ListValueBase(list, QAccessible::ComboBox) {}

    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == list()->view() ? 0 : -1;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = list()->view()->isVisible();
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &actionName) override
    {
        if (actionName != showMenuAction() && actionName != pressAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        if (list()->view()->isVisible())
            list()->hidePopup();
        else
            list()->showPopup();
    }

#if SKARVEL_LIST_VALUE_AS_SELECTION
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::SelectionInterface)
            return static_cast<QAccessibleSelectionInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The name is the label's: the value is read from the selection, and a
    // name that is the value too is spoken twice ("Port COM2 combo box COM2").
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return list()->currentText();
        return QAccessibleWidget::text(t);
    }

    // The one selected item is the drop-down's entry that the list shows.
    int selectedItemCount() const override { return shownEntry() ? 1 : 0; }
    QList<QAccessibleInterface *> selectedItems() const override
    {
        QAccessibleInterface *entry = shownEntry();
        return entry ? QList<QAccessibleInterface *>{entry} : QList<QAccessibleInterface *>{};
    }
    // Selecting an entry shows it; the list always shows one when it has any.
    bool select(QAccessibleInterface *item) override
    {
        const int row = rowOf(item);
        if (row < 0)
            return false;
        list()->setCurrentIndex(row);
        return true;
    }
    bool unselect(QAccessibleInterface *) override { return false; }
    bool selectAll() override { return false; }
    bool clear() override { return false; }
#else
    QString wholeText() const override { return list()->currentText(); }
    // The entry shown is the entry selected.
    int selectionCount() const override { return list()->currentText().isEmpty() ? 0 : 1; }
    void selection(int index, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = index == 0 ? characterCount() : 0;
    }
#endif

private:
    SettingsList *list() const { return static_cast<SettingsList *>(widget()); }

#if SKARVEL_LIST_VALUE_AS_SELECTION
    QAccessibleTableInterface *entries() const
    {
        QAccessibleInterface *view = QAccessible::queryAccessibleInterface(list()->view());
        return view ? view->tableInterface() : nullptr;
    }
    QAccessibleInterface *shownEntry() const
    {
        const QAccessibleTableInterface *table = entries();
        const int row = list()->currentIndex();
        if (!table || row < 0 || row >= table->rowCount())
            return nullptr;
        return table->cellAt(row, list()->modelColumn());
    }
    int rowOf(QAccessibleInterface *item) const
    {
        const QAccessibleTableInterface *table = entries();
        if (!table || !item)
            return -1;
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->cellAt(row, list()->modelColumn()) == item)
                return row;
        }
        return -1;
    }
#endif
};
// clang-format on

QAccessibleInterface *settingsListAccessibility(const QString &className, QObject *object)
{
    if (className == QLatin1String(SettingsList::staticMetaObject.className()))
        return new AccessibleSettingsList(static_cast<SettingsList *>(object));
    return nullptr;
}

// The rates the "Baud rate" list offers after "Custom", the first entry.
constexpr int baudRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                             19200, 38400, 56000, 57600, 115200, 128000, 256000};

// A list's entries: the text shown and the value it stands for, which the
// list keeps as the entry's data.
template <typename Value>
struct Entry {
    QString text;
    Value value;
};

template <typename Value>
QVariant itemData(const Value &value)
{
    if constexpr (std::is_enum_v<Value>)
        return QVariant(static_cast<int>(value));
    else
        return QVariant(value);
}

template <typename Value>
QComboBox *addList(QGridLayout *grid, QWidget *parent, const QString &label, const QString &name,
                   const QList<Entry<Value>> &entries)
{
    // Two widgets a row; rowCount() would say 1 for an empty grid.
    const int row = grid->count() / 2;
    auto *list = new SettingsList(parent);
    list->setObjectName(name + QStringLiteral("Combo"));
    // The list has its label before its entries: the first entry tells a
    // screen reader of a new name (Qt's bridge does so for a list's every new
    // entry shown), and without its label the list would be named by the
    // group's title. A screen reader that handles that news only after the
    // dialog has opened on the list would take it for a renaming and present
    // the list again.
    auto *caption = new QLabel(label, parent);
    caption->setObjectName(name + QStringLiteral("Label"));
    caption->setBuddy(list);
    for (const Entry<Value> &entry : entries)
        list->addItem(entry.text, itemData(entry.value));
    grid->addWidget(caption, row, 0);
    grid->addWidget(list, row, 1);
    return list;
}

// Selects the entry for value; nothing when the list has none.
template <typename Value>
void select(QComboBox *list, Value value)
{
    list->setCurrentIndex(list->findData(itemData(value)));
}

// The value of the selected entry; false when nothing is selected.
template <typename Value>
bool selected(const QComboBox *list, Value &value)
{
    const QVariant data = list->currentData();
    if (!data.isValid())
        return false;
    if constexpr (std::is_enum_v<Value>)
        value = static_cast<Value>(data.toInt());
    else
        value = data.value<Value>();
    return true;
}

// Port names are listed whole: "COM10" must not read as "COM1".
QList<Entry<QString>> portEntries(const std::vector<std::string> &ports)
{
    QList<Entry<QString>> entries;
    for (const std::string &port : ports) {
        const QString name = QString::fromStdString(port);
        entries.append({name, name});
    }
    return entries;
}

// "Custom" keeps the rate the port has: it stands for no rate.
QList<Entry<int>> rateEntries()
{
    QList<Entry<int>> entries = {{QStringLiteral("Custom"), 0}};
    for (const int listed : baudRates)
        entries.append({QString::number(listed), listed});
    return entries;
}

// OK, the default button, accepts; Cancel rejects. Both at the right.
QHBoxLayout *okAndCancel(QDialog *dialog)
{
    auto *ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    return buttons;
}

} // namespace

SettingsList::SettingsList(QWidget *parent) : QComboBox(parent)
{
    installAccessibleFactoryOnce<settingsListAccessibility>();
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    connect(this, &QComboBox::currentTextChanged, this, &SettingsList::tellNewValue);
#endif
}

#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
void SettingsList::tellNewValue()
{
    const QString old = shown_;
    shown_ = currentText();
    if (old == shown_ || !QAccessible::isActive())
        return;
    // The new value goes in before the old one goes out: a screen reader
    // speaks the inserted text that is also selected, and says nothing about
    // old text that was not (Orca says "Selection deleted" when the old
    // value goes first, while it is still the selection).
    if (!shown_.isEmpty()) {
        QAccessibleTextInsertEvent inserted(this, 0, shown_);
        QAccessible::updateAccessibility(&inserted);
    }
    if (!old.isEmpty()) {
        QAccessibleTextRemoveEvent removed(this, int(shown_.size()), old);
        QAccessible::updateAccessibility(&removed);
    }
}
#endif

FlowChoice flowChoiceOf(const FlowControl &flow)
{
    const bool xonXoffOff = !flow.xonXoffOut && !flow.xonXoffIn;
    if (flow.controlRts == RtsControl::Handshake && flow.outCtsFlow && xonXoffOff)
        return FlowChoice::Hardware;
    if (flow.controlRts == RtsControl::Disable && !flow.outCtsFlow) {
        if (flow.xonXoffOut && flow.xonXoffIn)
            return FlowChoice::Software;
        if (xonXoffOff)
            return FlowChoice::None;
    }
    return FlowChoice::Custom;
}

void applyFlowChoice(FlowControl &flow, FlowChoice choice)
{
    if (choice == FlowChoice::Custom)
        return;
    flow.controlRts = RtsControl::Disable;
    flow.outCtsFlow = false;
    flow.xonXoffOut = false;
    flow.xonXoffIn = false;
    switch (choice) {
    case FlowChoice::Hardware:
        flow.controlRts = RtsControl::Handshake;
        flow.outCtsFlow = true;
        break;
    case FlowChoice::Software:
        flow.xonXoffOut = true;
        flow.xonXoffIn = true;
        break;
    case FlowChoice::None:
    case FlowChoice::Custom: break;
    }
}

SetupDialog::SetupDialog(const SerialSettings &current, const std::vector<std::string> &ports, QWidget *parent)
    : QDialog(parent), current_(current)
{
    setObjectName(QStringLiteral("SetupDialog"));
    setWindowTitle(QStringLiteral("Setup"));

    auto *group = new QGroupBox(QStringLiteral(" Settings "), this);
    group->setObjectName(QStringLiteral("SettingsGroup"));
    addLists(new QGridLayout(group), group, ports);
    selectCurrent();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(okAndCancel(this));
}

void SetupDialog::addLists(QGridLayout *grid, QWidget *group, const std::vector<std::string> &ports)
{
    port_ = addList(grid, group, QStringLiteral("Port"), QStringLiteral("Port"), portEntries(ports));
    baudRate_ = addList(grid, group, QStringLiteral("Baud rate"), QStringLiteral("BaudRate"), rateEntries());
    dataBits_ = addList<DataBits>(grid, group, QStringLiteral("Data bits"), QStringLiteral("DataBits"),
                                  {{QStringLiteral("5"), DataBits::Five},
                                   {QStringLiteral("6"), DataBits::Six},
                                   {QStringLiteral("7"), DataBits::Seven},
                                   {QStringLiteral("8"), DataBits::Eight}});
    stopBits_ = addList<StopBits>(grid, group, QStringLiteral("Stop bits"), QStringLiteral("StopBits"),
                                  {{QStringLiteral("1"), StopBits::One},
                                   {QStringLiteral("1.5"), StopBits::OneAndHalf},
                                   {QStringLiteral("2"), StopBits::Two}});
    parity_ = addList<Parity>(grid, group, QStringLiteral("Parity"), QStringLiteral("Parity"),
                              {{QStringLiteral("None"), Parity::None},
                               {QStringLiteral("Odd"), Parity::Odd},
                               {QStringLiteral("Even"), Parity::Even},
                               {QStringLiteral("Mark"), Parity::Mark},
                               {QStringLiteral("Space"), Parity::Space}});
    flowControl_ =
        addList<FlowChoice>(grid, group, QStringLiteral("Flow control"), QStringLiteral("FlowControl"),
                            {{QStringLiteral("Hardware"), FlowChoice::Hardware},
                             {QStringLiteral("Software"), FlowChoice::Software},
                             {QStringLiteral("None"), FlowChoice::None},
                             {QStringLiteral("Custom"), FlowChoice::Custom}});
}

// The lists open on the current settings. COM names are the same in any case,
// so "com2" finds "COM2"; a name not listed selects nothing. A rate not listed
// selects "Custom".
void SetupDialog::selectCurrent()
{
    port_->setCurrentIndex(port_->findText(QString::fromStdString(current_.port), Qt::MatchFixedString));
    const int rate = baudRate_->findData(current_.baudRate);
    baudRate_->setCurrentIndex(rate < 0 ? 0 : rate);
    select(dataBits_, current_.dataBits);
    select(stopBits_, current_.stopBits);
    select(parity_, current_.parity);
    select(flowControl_, flowChoiceOf(current_.flowControl));
}

SerialSettings SetupDialog::chosen() const
{
    SerialSettings settings = current_;

    // No selection keeps the port the tester has. The list opens without one
    // when that port is not in it (its adapter unplugged, no link made yet),
    // and an unchanged dialog confirmed with Enter must not move the tester to
    // COM1: on Linux that is /dev/ttyS0, often the console or another
    // device's line, which would then get the identify byte.
    if (QString port; selected(port_, port))
        settings.port = normalisedPortName(port.toStdString());

    if (int rate = 0; selected(baudRate_, rate) && rate != 0)
        settings.baudRate = rate;
    selected(dataBits_, settings.dataBits);
    selected(stopBits_, settings.stopBits);
    selected(parity_, settings.parity);
    if (FlowChoice choice{}; selected(flowControl_, choice))
        applyFlowChoice(settings.flowControl, choice);
    return settings;
}

} // namespace skarvel
