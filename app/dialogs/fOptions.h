#pragma once

// TfmOptions: the modal "Setup" dialog. The main window copies its settings into the public fields,
// shows the dialog and on OK takes them back. The network adapters are listed anew at every showing.
// "Create debug logs" lives in the dialog itself and keeps its confirmed state between showings.

#include <memory>

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace torvi {

class TEthernetAdapterInfoList;

class TfmOptions : public QDialog {
    Q_OBJECT

public:
    explicit TfmOptions(QWidget* parent = nullptr);
    ~TfmOptions() override;

    // Fields to controls; the adapter list is read from the system first.
    void LoadFields();
    // Controls to fields.
    void SaveFields();

    // The adapters listed, in the order of the combo box; null before the first showing.
    const TEthernetAdapterInfoList* Adapters() const { return EthAdapters.get(); }

    QString EthernetAdapterID;
    bool DirectConnection = false;
    bool CreateDebugLogs = false;
    bool ExtraRetries = false;
    bool ExtraTimeout = false;
    bool UseSmallIcons = false;
    QString Password;

    QLabel* Label1 = nullptr;
    QComboBox* cbEthAdapter = nullptr;
    QLabel* Label2 = nullptr;
    QRadioButton* rbLAN = nullptr;
    QRadioButton* rbDirect = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* edPassword = nullptr;
    QCheckBox* cbExtraTimeout = nullptr;
    QCheckBox* cbExtraRetries = nullptr;
    QCheckBox* cbCreateDebugLogs = nullptr;
    QCheckBox* cbUseSmallIcons = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    // FormShow: a new, empty adapter list, then LoadFields.
    void showEvent(QShowEvent* event) override;

private:
    void btnOKClick();
    void cbEthAdapterChange();

    std::unique_ptr<TEthernetAdapterInfoList> EthAdapters;
};

} // namespace torvi
