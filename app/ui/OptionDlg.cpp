/*
 * Lets the user edit the document's segmentation parameters, its four stroke sizes and the results
 * folder while the dialog is open. The constructor builds the controls, fills them from the
 * document and only then connects the change handlers. From there a number travels from its field
 * through ReadBack into a member of the dialog, and from that member through a small Store method
 * into the document. Radio buttons, the edge weight list and the folder field skip the members and
 * write directly. OK therefore has no values to copy: it checks the number fields once more and
 * closes.
 */
#include "app/ui/OptionDlg.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/LumeronDoc.h"
#include "app/ResultsFolder.h"
#include "app/ui/ResultsFolderSetting.h"

namespace {

// Takes digits only; the range is checked by the read-back, so that a value
// typed past the top is refused as a whole instead of being cut short.
QLineEdit* NumberEdit(QWidget* parent)
{
    // The pattern also matches an empty text, so a field can be cleared while a new number is
    // typed; ReadBack refuses the empty field until a digit is there. The validator is a child of
    // the edit and is deleted with it.
    auto* edit = new QLineEdit(parent);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    return edit;
}

} // namespace

OptionDlg::OptionDlg(CLumeronDoc& document, QWidget* parent)
    : QDialog(parent)
    , m_document(document)
{
    setWindowTitle("Segmentation options");

    auto* methodGroup = new QGroupBox("Method", this);
    m_grabCut = new QRadioButton("Grab Cut", methodGroup);
    m_randomWalks = new QRadioButton("Random Walks", methodGroup);
    m_fastMode = new QRadioButton("Fast mode", methodGroup);
    m_accurateMode = new QRadioButton("Accurate mode", methodGroup);
    // Two choices: the method, and for random walks its mode (a mode click also picks random walks).
    auto* methods = new QButtonGroup(this);
    // All four radio buttons share one parent, which Qt would treat as a single exclusive set.
    // Without the two groups, checking Fast mode would uncheck Random Walks.
    methods->addButton(m_grabCut);
    methods->addButton(m_randomWalks);
    auto* modes = new QButtonGroup(this);
    modes->addButton(m_fastMode);
    modes->addButton(m_accurateMode);
    m_grabCut->setToolTip("Colour models and graph cuts, iterated");
    m_fastMode->setToolTip("Random walks: geodesic distances over the colour prior");
    m_accurateMode->setToolTip("Random walks: a sparse linear solve; slower, more memory");
    auto* methodLayout = new QGridLayout(methodGroup);
    methodLayout->addWidget(m_grabCut, 0, 0);
    methodLayout->addWidget(m_randomWalks, 1, 0);
    methodLayout->addWidget(m_fastMode, 1, 1);
    methodLayout->addWidget(m_accurateMode, 2, 1);

    m_grabCutGroup = new QGroupBox("Grab Cut Parameters", this);
    m_fgGaussiansEdit = NumberEdit(m_grabCutGroup);
    m_bgGaussiansEdit = NumberEdit(m_grabCutGroup);
    m_lambdaEdit = NumberEdit(m_grabCutGroup);
    auto* grabCutLayout = new QFormLayout(m_grabCutGroup);
    grabCutLayout->addRow("Number of foreground gaussians:", m_fgGaussiansEdit);
    grabCutLayout->addRow("Number of background gaussians:", m_bgGaussiansEdit);
    grabCutLayout->addRow("Lambda:", m_lambdaEdit);

    m_randomWalksGroup = new QGroupBox("Random Walks Parameters", this);
    m_edgeWeight = new QComboBox(m_randomWalksGroup);
    m_betaEdit = NumberEdit(m_randomWalksGroup);
    auto* randomWalksLayout = new QFormLayout(m_randomWalksGroup);
    randomWalksLayout->addRow("Edge weight:", m_edgeWeight);
    randomWalksLayout->addRow("Beta:", m_betaEdit);

    auto* sizeGroup = new QGroupBox("Stroke Size", this);
    // These four fields have no digit validator, so they can hold text such as "abc" or "-3".
    // ReadBack turns down the first as no integer and the second as out of range.
    m_foregroundSizeEdit = new QLineEdit(sizeGroup);
    m_backgroundSizeEdit = new QLineEdit(sizeGroup);
    m_hardBoundarySizeEdit = new QLineEdit(sizeGroup);
    m_softBoundarySizeEdit = new QLineEdit(sizeGroup);
    auto* sizeLayout = new QFormLayout(sizeGroup);
    sizeLayout->addRow("Foreground:", m_foregroundSizeEdit);
    sizeLayout->addRow("Background:", m_backgroundSizeEdit);
    sizeLayout->addRow("Hard boundary:", m_hardBoundarySizeEdit);
    sizeLayout->addRow("Soft boundary:", m_softBoundarySizeEdit);

    // Where the runs write their files and their log; empty: beside the frames.
    auto* resultsGroup = new QGroupBox("Results Folder", this);
    m_resultsFolderEdit = new QLineEdit(resultsGroup);
    m_resultsFolderEdit->setPlaceholderText(QString("Beside the frames (%1)").arg(kResultsFolderName));
    m_resultsFolderEdit->setToolTip("Each run writes its files and its log here. A relative folder is taken "
                                    "from the frames' folder; empty: \"" + QString(kResultsFolderName) +
                                    "\" beside the frames.");
    // Set before textChanged is connected below, so showing the configured folder does not store
    // it again or emit ResultsFolderChanged.
    m_resultsFolderEdit->setText(QDir::toNativeSeparators(ConfiguredResultsFolder()));
    auto* browse = new QPushButton("Browse...", resultsGroup);
    auto* beside = new QPushButton("Beside the Frames", resultsGroup);
    m_browseResults = browse;
    m_besideFrames = beside;
    auto* resultsLayout = new QGridLayout(resultsGroup);
    resultsLayout->addWidget(m_resultsFolderEdit, 0, 0, 1, 2);
    resultsLayout->addWidget(browse, 1, 0);
    resultsLayout->addWidget(beside, 1, 1);


    // Validation messages appear here instead of in a box on every keystroke.
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    QPalette warn = m_message->palette();
    warn.setColor(QPalette::WindowText, QColor(180, 0, 0));
    m_message->setPalette(warn);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    m_okButton = ok;
    m_cancelButton = cancel;

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(methodGroup);
    layout->addWidget(m_grabCutGroup);
    layout->addWidget(m_randomWalksGroup);
    layout->addWidget(sizeGroup);
    layout->addWidget(resultsGroup);
    layout->addWidget(m_message);
    layout->addWidget(buttons);

    // Initial state from the document.
    const SegmentParams& params = m_document.context->params;
    // The mode is shown even when Grab Cut is the method, so the choice last stored for random
    // walks stays visible.
    if (params.accurateMode == 0)
        m_fastMode->setChecked(true);
    else
        m_accurateMode->setChecked(true);
    // A method other than 0 or 1 checks neither button, and EnableMethodFields then greys both
    // parameter groups.
    if (params.method == 0)
        m_grabCut->setChecked(true);
    else if (params.method == 1)
        m_randomWalks->setChecked(true);
    EnableMethodFields(params.method);
    // The fields show whole numbers, so a fraction in lambda or beta would be dropped here: 2.5
    // would show as 2. The document keeps its own value until that field is edited.
    fgGaussians = params.fgGaussians;
    bgGaussians = params.bgGaussians;
    lambda = static_cast<int32_t>(params.lambda);
    beta = static_cast<int32_t>(params.beta);
    // The foreground size is the width of the current stroke; the other three sizes have fields of
    // their own in the document.
    foregroundSize = m_document.currentStroke.width;
    backgroundSize = m_document.backgroundSize;
    hardBoundarySize = m_document.hardBoundarySize;
    softBoundarySize = m_document.softBoundarySize;
    m_edgeWeight->addItem("Color only");
    m_edgeWeight->addItem("Color and prior");
    // The list order is the reverse of the stored values: index 0 stores 2, index 1 stores 1.
    if (params.edgeWeightType == 1)
        m_edgeWeight->setCurrentIndex(1);
    else if (params.edgeWeightType == 2)
        m_edgeWeight->setCurrentIndex(0);
    else
        m_edgeWeight->setCurrentIndex(-1);
    // Has to come before the ConnectEdit calls. With the handlers connected, the first field
    // filled would run ReadBack while the others were still empty.
    WriteMembersToControls();

    // The clicked signal is not emitted by setChecked, so the handlers can check buttons
    // themselves without calling each other again.
    connect(m_grabCut, &QRadioButton::clicked, this, &OptionDlg::OnGrabCut);
    connect(m_randomWalks, &QRadioButton::clicked, this, &OptionDlg::OnRandomWalks);
    connect(m_fastMode, &QRadioButton::clicked, this, &OptionDlg::OnFastMode);
    connect(m_accurateMode, &QRadioButton::clicked, this, &OptionDlg::OnAccurateMode);
    // Connected only after the list is filled. Adding the first item to an empty combo box moves
    // its index from -1 to 0, and the handler would store that as edge weight type 2.
    connect(m_edgeWeight, qOverload<int>(&QComboBox::currentIndexChanged), this, &OptionDlg::OnEdgeWeightChanged);
    ConnectEdit(m_fgGaussiansEdit, &OptionDlg::StoreFgGaussians);
    ConnectEdit(m_bgGaussiansEdit, &OptionDlg::StoreBgGaussians);
    ConnectEdit(m_lambdaEdit, &OptionDlg::StoreLambda);
    ConnectEdit(m_betaEdit, &OptionDlg::StoreBeta);
    ConnectEdit(m_foregroundSizeEdit, &OptionDlg::StoreForegroundSize);
    ConnectEdit(m_backgroundSizeEdit, &OptionDlg::StoreBackgroundSize);
    ConnectEdit(m_hardBoundarySizeEdit, &OptionDlg::StoreHardBoundarySize);
    ConnectEdit(m_softBoundarySizeEdit, &OptionDlg::StoreSoftBoundarySize);
    // Runs on every change of the text, typed or set by the two folder buttons. Typing "out"
    // passes on "o", "ou" and "out" in turn. The folder takes no part in ReadBack.
    connect(m_resultsFolderEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        SetConfiguredResultsFolder(text);
        emit ResultsFolderChanged();
    });
    connect(browse, &QPushButton::clicked, this, &OptionDlg::OnBrowseResults);
    // Clearing the field emits textChanged, so the empty folder is stored by the handler above.
    connect(beside, &QPushButton::clicked, m_resultsFolderEdit, &QLineEdit::clear);
    connect(ok, &QPushButton::clicked, this, &OptionDlg::OnOk);
    connect(cancel, &QPushButton::clicked, this, &OptionDlg::reject);
}

// Maps a control number to its widget, so that a caller can reach a control without access to the
// members. An unknown number gives null.
QWidget* OptionDlg::Control(int id) const
{
    switch (id) {
    case IDC_GRAB_CUT: return m_grabCut;
    case IDC_RANDOM_WALKS: return m_randomWalks;
    case IDC_FG_GAUSSIANS: return m_fgGaussiansEdit;
    case IDC_BG_GAUSSIANS: return m_bgGaussiansEdit;
    case IDC_LAMBDA: return m_lambdaEdit;
    case IDC_EDGE_WEIGHT: return m_edgeWeight;
    case IDC_BETA: return m_betaEdit;
    case IDC_FOREGROUND_SIZE: return m_foregroundSizeEdit;
    case IDC_BACKGROUND_SIZE: return m_backgroundSizeEdit;
    case IDC_SOFT_BOUNDARY_SIZE: return m_softBoundarySizeEdit;
    case IDC_HARD_BOUNDARY_SIZE: return m_hardBoundarySizeEdit;
    case IDC_FAST_MODE: return m_fastMode;
    case IDC_ACCURATE_MODE: return m_accurateMode;
    case IDC_RESULTS_FOLDER: return m_resultsFolderEdit;
    case IDC_BROWSE_RESULTS: return m_browseResults;
    case IDC_RESULTS_BESIDE_FRAMES: return m_besideFrames;
    case IDC_OK: return m_okButton;
    case IDC_CANCEL: return m_cancelButton;
    default: return nullptr;
    }
}

void OptionDlg::OnBrowseResults()
{
    const QString folder =
        QFileDialog::getExistingDirectory(this, "Results Folder", m_resultsFolderEdit->text());
    // A cancelled folder dialog returns an empty string. Writing that to the field would switch
    // the setting to the folder beside the frames, so it is skipped.
    if (!folder.isEmpty())
        m_resultsFolderEdit->setText(QDir::toNativeSeparators(folder));
}

// Only for use while the edit handlers are not connected. Otherwise the first changed field would
// run ReadBack, which overwrites the members not yet shown: with lambda 50 in the member and 10 in
// its field, the member would fall back to 10 and 10 would be written.
void OptionDlg::WriteMembersToControls()
{
    m_fgGaussiansEdit->setText(QString::number(fgGaussians));
    m_bgGaussiansEdit->setText(QString::number(bgGaussians));
    m_lambdaEdit->setText(QString::number(lambda));
    m_betaEdit->setText(QString::number(beta));
    m_foregroundSizeEdit->setText(QString::number(foregroundSize));
    m_backgroundSizeEdit->setText(QString::number(backgroundSize));
    m_hardBoundarySizeEdit->setText(QString::number(hardBoundarySize));
    m_softBoundarySizeEdit->setText(QString::number(softBoundarySize));
}

// Brings the size fields up to date when the document's sizes have changed outside this dialog.
// The method parameters and their fields are left alone.
void OptionDlg::ShowStrokeSizes()
{
    foregroundSize = m_document.currentStroke.width;
    backgroundSize = m_document.backgroundSize;
    hardBoundarySize = m_document.hardBoundarySize;
    softBoundarySize = m_document.softBoundarySize;
    const std::pair<QLineEdit*, int32_t> sizes[] = {{m_foregroundSizeEdit, foregroundSize},
                                                    {m_backgroundSizeEdit, backgroundSize},
                                                    {m_hardBoundarySizeEdit, hardBoundarySize},
                                                    {m_softBoundarySizeEdit, softBoundarySize}};
    for (const auto& [edit, value] : sizes) {
        // The document has the value already: no store back through the change handler.
        const QSignalBlocker quiet(edit);
        edit->setText(QString::number(value));
    }
}

// Copies the number fields into the members, in table order, and stops at the first one that
// fails, with its message on show. Members earlier in the table have their new values by then; the
// failing one and those after it keep the old. The document is not touched here.
bool OptionDlg::ReadBack()
{
    struct Field {
        QLineEdit* edit;
        int32_t* member;
        int top;
    };
    // The order decides which message appears when several fields are wrong. Both limits are
    // inclusive: lambda accepts 0 and 1000, while 1001 is refused.
    const Field fields[] = {
        {m_bgGaussiansEdit, &bgGaussians, 1000},   {m_fgGaussiansEdit, &fgGaussians, 1000},
        {m_lambdaEdit, &lambda, 1000},             {m_betaEdit, &beta, 1000},
        {m_foregroundSizeEdit, &foregroundSize, 100}, {m_backgroundSizeEdit, &backgroundSize, 100},
        {m_hardBoundarySizeEdit, &hardBoundarySize, 100}, {m_softBoundarySizeEdit, &softBoundarySize, 100},
    };
    for (const Field& f : fields) {
        bool isInt = false;
        // The conversion fails for an empty field, for other text and for a number too large for
        // an int. So 5000 gets the range message, but 99999999999 gets "Please enter an integer."
        const int value = f.edit->text().trimmed().toInt(&isInt);
        if (!isInt) {
            m_message->setText("Please enter an integer.");
            return false;
        }
        if (value < 0 || value > f.top) {
            m_message->setText(QString("Please enter an integer between 0 and %1.").arg(f.top));
            return false;
        }
        *f.member = value;
    }
    m_message->clear();
    return true;
}

// Empty until a check fails, and empty again once ReadBack passes.
QString OptionDlg::ValidationMessage() const
{
    return m_message->text();
}

// Each change checks all the number fields, not just the edited one, and the store method runs
// only if every one is valid. It then writes that one field's value to the document.
void OptionDlg::ConnectEdit(QLineEdit* edit, void (OptionDlg::*store)())
{
    connect(edit, &QLineEdit::textChanged, this, [this, store] {
        if (ReadBack())
            (this->*store)();
    });
}

// Each of these relies on ReadBack having just filled its member. Writing one value at a time
// means that an edit of beta leaves the document's lambda as it is, even where the field shows it
// cut to a whole number.
void OptionDlg::StoreFgGaussians() { m_document.context->params.fgGaussians = fgGaussians; }
void OptionDlg::StoreBgGaussians() { m_document.context->params.bgGaussians = bgGaussians; }
void OptionDlg::StoreLambda() { m_document.context->params.lambda = lambda; }
void OptionDlg::StoreBeta() { m_document.context->params.beta = beta; }
void OptionDlg::StoreForegroundSize() { m_document.currentStroke.width = foregroundSize; }
void OptionDlg::StoreBackgroundSize() { m_document.backgroundSize = backgroundSize; }
void OptionDlg::StoreHardBoundarySize() { m_document.hardBoundarySize = hardBoundarySize; }
void OptionDlg::StoreSoftBoundarySize() { m_document.softBoundarySize = softBoundarySize; }

void OptionDlg::EnableMethodFields(int32_t method)
{
    // The other method's values stay on show, greyed, so that a switch back finds them.
    const bool grabCut = method == 0;
    const bool randomWalks = method == 1;
    // A widget disabled by its own call stays disabled when its parent is enabled again, so the
    // group and its fields have to be switched together. The mode buttons are not included,
    // because a click on one is also a way to pick random walks.
    m_grabCutGroup->setEnabled(grabCut);
    for (QWidget* w : {m_fgGaussiansEdit, m_bgGaussiansEdit, m_lambdaEdit})
        w->setEnabled(grabCut);
    m_randomWalksGroup->setEnabled(randomWalks);
    m_edgeWeight->setEnabled(randomWalks);
    m_betaEdit->setEnabled(randomWalks);
}

void OptionDlg::OnGrabCut()
{
    // The accurate mode flag is left as it is, so a later return to random walks finds the same
    // mode.
    m_document.context->params.method = 0;
    m_grabCut->setChecked(true);
    EnableMethodFields(0);
}

void OptionDlg::OnRandomWalks()
{
    m_document.context->params.method = 1;
    // Needed when a mode handler calls this: the mode buttons are in another group, so Qt does not
    // check Random Walks on their click.
    m_randomWalks->setChecked(true);
    EnableMethodFields(1);
}

void OptionDlg::OnFastMode()
{
    // Refreshes the members and the message only. The mode is changed whatever the result.
    ReadBack();
    m_document.context->params.accurateMode = 0;
    OnRandomWalks();
}

void OptionDlg::OnAccurateMode()
{
    ReadBack();
    m_document.context->params.accurateMode = 1;
    OnRandomWalks();
}

void OptionDlg::OnEdgeWeightChanged(int index)
{
    // Index -1, with nothing selected, matches neither case and leaves the stored type unchanged.
    if (index == 1)
        m_document.context->params.edgeWeightType = 1;
    else if (index == 0)
        m_document.context->params.edgeWeightType = 2;
}

// With a field that does not pass, the dialog stays open and the message label says why.
void OptionDlg::OnOk()
{
    if (ReadBack())
        accept();
}
