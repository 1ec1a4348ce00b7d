#pragma once

#include <cstdint>

#include <QDialog>

class CLumeronDoc;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// Control numbers of the options dialog.
enum OptionControl : int {
    IDC_GRAB_CUT = 1000,
    IDC_RANDOM_WALKS = 1001,
    IDC_FG_GAUSSIANS = 1002,
    IDC_BG_GAUSSIANS = 1003,
    IDC_LAMBDA = 1004,
    IDC_EDGE_WEIGHT = 1006,
    IDC_BETA = 1008,
    IDC_FOREGROUND_SIZE = 1011,
    IDC_BACKGROUND_SIZE = 1012,
    IDC_SOFT_BOUNDARY_SIZE = 1013,
    IDC_HARD_BOUNDARY_SIZE = 1014,
    IDC_FAST_MODE = 1015,
    IDC_ACCURATE_MODE = 1016,
    IDC_RESULTS_FOLDER = 1030,
    IDC_BROWSE_RESULTS = 1031,
    IDC_RESULTS_BESIDE_FRAMES = 1032,
    IDC_OK = 1,
    IDC_CANCEL = 2,
};

// The modeless options dialog. Every change is written straight into the
// document's stroke sizes and the context's parameters; OK and Cancel only close.
class OptionDlg : public QDialog {
    Q_OBJECT
public:
    OptionDlg(CLumeronDoc& document, QWidget* parent = nullptr);

    // The control with the given number, or null.
    QWidget* Control(int id) const;
    // Reads every field back in a fixed order, stopping at the first that is not
    // an integer in its range; that field's message is then shown.
    bool ReadBack();
    // The validation message on show, empty when the last read-back succeeded.
    QString ValidationMessage() const;
    // Shows the document's stroke sizes again (changed by the brush keys meanwhile).
    void ShowStrokeSizes();

    int32_t bgGaussians = 0;
    int32_t fgGaussians = 0;
    int32_t lambda = 0;
    int32_t beta = 0;
    int32_t foregroundSize = 0;
    int32_t backgroundSize = 0;
    int32_t hardBoundarySize = 0;
    int32_t softBoundarySize = 0;

signals:
    // The results folder setting changed (it is stored at once, like every field).
    void ResultsFolderChanged();

private slots:
    void OnGrabCut();
    void OnRandomWalks();
    void OnFastMode();
    void OnAccurateMode();
    void OnEdgeWeightChanged(int index);
    void OnOk();
    void OnBrowseResults();

private:
    void WriteMembersToControls();
    // Enables the fields of the chosen method (0 GrabCut, 1 random walks) and disables the other's.
    void EnableMethodFields(int32_t method);
    void ConnectEdit(QLineEdit* edit, void (OptionDlg::*store)());
    void StoreFgGaussians();
    void StoreBgGaussians();
    void StoreLambda();
    void StoreBeta();
    void StoreForegroundSize();
    void StoreBackgroundSize();
    void StoreHardBoundarySize();
    void StoreSoftBoundarySize();

    CLumeronDoc& m_document;
    QRadioButton* m_grabCut = nullptr;
    QRadioButton* m_randomWalks = nullptr;
    QRadioButton* m_fastMode = nullptr;
    QRadioButton* m_accurateMode = nullptr;
    QGroupBox* m_grabCutGroup = nullptr;
    QGroupBox* m_randomWalksGroup = nullptr;
    QLineEdit* m_fgGaussiansEdit = nullptr;
    QLineEdit* m_bgGaussiansEdit = nullptr;
    QLineEdit* m_lambdaEdit = nullptr;
    QComboBox* m_edgeWeight = nullptr;
    QLineEdit* m_betaEdit = nullptr;
    QLineEdit* m_foregroundSizeEdit = nullptr;
    QLineEdit* m_backgroundSizeEdit = nullptr;
    QLineEdit* m_hardBoundarySizeEdit = nullptr;
    QLineEdit* m_softBoundarySizeEdit = nullptr;
    QLineEdit* m_resultsFolderEdit = nullptr;
    QWidget* m_browseResults = nullptr;
    QWidget* m_besideFrames = nullptr;
    QLabel* m_message = nullptr;
    QWidget* m_okButton = nullptr;
    QWidget* m_cancelButton = nullptr;
};
