/*
 * Loads ONNX models and runs them on the CPU through ONNX Runtime, opened at run time with dlopen,
 * or through OpenCV's dnn module when that library is not wanted or cannot be used. The Runtime
 * constructor settles the backend once; load then reads a model file and returns a Net for that
 * backend. Both kinds of Net take one float buffer and fill one vector per output, and report
 * failure by returning false. An OrtNet calls through the function table held by its Runtime, so
 * the Runtime must outlive the nets it loaded.
 */
#include "platform/vision/Inference.h"

#include <QtCore/QDebug>

#include <opencv2/dnn.hpp>

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>

namespace fs = std::filesystem;

namespace sv::vision {

namespace {

// Number of elements in a tensor of this shape. A zero or negative dimension makes the whole
// product 0, and an empty shape gives 1.
size_t count(const Shape& s) {
    return std::accumulate(s.begin(), s.end(), size_t{1},
                           [](size_t a, int64_t d) { return a * size_t(d > 0 ? d : 0); });
}

// --- ONNX Runtime's C API, only the parts used. The API is a table of function pointers whose
// slots never move between versions; the numbers below are those slots.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtRunOptions;

struct OrtApiBase {
    const void* (*GetApi)(uint32_t version);
    const char* (*GetVersionString)();
};

constexpr uint32_t kApiVersion = 13;
constexpr int kFloat = 1;         // ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT
constexpr int kLogError = 3;      // ORT_LOGGING_LEVEL_ERROR
constexpr int kOptimizeAll = 99;  // ORT_ENABLE_ALL

using Status = OrtStatus*;
// Typed copies of the table entries used here, filled by Ort::open. The number after each member
// is the slot open reads for it, so the signature, the number and the slot call have to change
// together.
struct OrtFns {
    const char* (*GetErrorMessage)(const OrtStatus*);  // 2
    Status (*CreateEnv)(int, const char*, OrtEnv**);   // 3
    Status (*DisableTelemetryEvents)(const OrtEnv*);   // 6
    Status (*CreateSessionFromArray)(const OrtEnv*, const void*, size_t, const OrtSessionOptions*,
                                     OrtSession**);  // 8
    Status (*Run)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*,
                  size_t, const char* const*, size_t, OrtValue**);        // 9
    Status (*CreateSessionOptions)(OrtSessionOptions**);                  // 10
    Status (*DisableMemPattern)(OrtSessionOptions*);                      // 17
    Status (*DisableCpuMemArena)(OrtSessionOptions*);                     // 19
    Status (*SetSessionGraphOptimizationLevel)(OrtSessionOptions*, int);  // 23
    Status (*SetIntraOpNumThreads)(OrtSessionOptions*, int);              // 24
    Status (*SetInterOpNumThreads)(OrtSessionOptions*, int);              // 25
    Status (*SessionGetInputCount)(const OrtSession*, size_t*);           // 30
    Status (*SessionGetOutputCount)(const OrtSession*, size_t*);          // 31
    Status (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void*, size_t, const int64_t*,
                                             size_t, int, OrtValue**);  // 49
    Status (*CreateCpuMemoryInfo)(int, int, OrtMemoryInfo**);           // 69
    void (*ReleaseEnv)(OrtEnv*);                                        // 92
    void (*ReleaseStatus)(OrtStatus*);                                  // 93
    void (*ReleaseMemoryInfo)(OrtMemoryInfo*);                          // 94
    void (*ReleaseSession)(OrtSession*);                                // 95
    void (*ReleaseValue)(OrtValue*);                                    // 96
    void (*ReleaseSessionOptions)(OrtSessionOptions*);                  // 100
};

template <typename F>
void slot(F& fn, const void* api, int index) {
    // Reads the table as a plain array of pointers. The cast takes whatever type the member has,
    // so a wrong index or signature compiles and only shows when the function is called.
    fn = reinterpret_cast<F>(static_cast<void* const*>(api)[index]);
}

// Folder of the running program, or an empty string when the link cannot be read; modelDir then
// yields a path relative to the working directory.
std::string exeDir() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.parent_path().string();
}

// An empty file counts as a failure, just like one that cannot be opened.
bool readFile(const std::string& path, std::vector<char>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !out.empty();
}

// Tiny activations turn into denormal floats, which the CPU handles many times slower: the
// face mesh runs twice as long on a real face without this. Flushed to zero for one run.
class FlushDenormals {
public:
#if defined(__x86_64__) || defined(__i386__)
    // Bit 0x8000 turns denormal results into zero and 0x0040 does so for denormal operands; the
    // other bits stay as they were. The register belongs to the calling thread, so other threads
    // are not affected.
    FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }  // FTZ | DAZ
    ~FlushDenormals() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#endif
};

}  // namespace

// Owns the environment and the memory description that sessions and tensors are made with. When
// open stops early the members it did not reach stay null, and the destructor skips them.
struct Runtime::Ort {
    void* lib = nullptr;
    OrtFns f{};
    OrtEnv* env = nullptr;
    OrtMemoryInfo* cpu = nullptr;

    ~Ort() {
        if (cpu) f.ReleaseMemoryInfo(cpu);
        if (env) f.ReleaseEnv(env);
        // The library stays loaded: its threads and statics may outlive this object.
    }

    // Empty when the call succeeded; else its message (the status is released).
    std::string check(Status s) const {
        if (!s) return {};
        std::string msg = f.GetErrorMessage(s);
        // The message text belongs to the status, so it is copied before the status is released.
        f.ReleaseStatus(s);
        return msg.empty() ? "unknown error" : msg;
    }

    std::string open(const std::string& path) {
        Runtime::prepare();
        // RTLD_NOW makes unresolved symbols fail here, with a message, and not in the middle of a
        // later call. RTLD_LOCAL keeps the library's symbols from being used to resolve those of
        // libraries loaded afterwards.
        lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = dlerror();
            return "cannot load " + path + (why ? std::string(": ") + why : std::string());
        }
        auto base = reinterpret_cast<const OrtApiBase* (*)(uint32_t)>(dlsym(lib, "OrtGetApiBase"));
        if (!base) return "OrtGetApiBase missing in " + path;
        const OrtApiBase* b = base(kApiVersion);
        if (!b || !b->GetVersionString) return "no API base";
        std::string version = b->GetVersionString();
        // Compared before any slot is read, so a library of another version is turned down before
        // its table is used.
        if (version != kOrtVersion)
            return "version " + version + " found, " + kOrtVersion + " expected";
        const void* api = b->GetApi(kApiVersion);
        if (!api) return "API version refused";
        slot(f.GetErrorMessage, api, 2);
        slot(f.CreateEnv, api, 3);
        slot(f.DisableTelemetryEvents, api, 6);
        slot(f.CreateSessionFromArray, api, 8);
        slot(f.Run, api, 9);
        slot(f.CreateSessionOptions, api, 10);
        slot(f.DisableMemPattern, api, 17);
        slot(f.DisableCpuMemArena, api, 19);
        slot(f.SetSessionGraphOptimizationLevel, api, 23);
        slot(f.SetIntraOpNumThreads, api, 24);
        slot(f.SetInterOpNumThreads, api, 25);
        slot(f.SessionGetInputCount, api, 30);
        slot(f.SessionGetOutputCount, api, 31);
        slot(f.CreateTensorWithDataAsOrtValue, api, 49);
        slot(f.CreateCpuMemoryInfo, api, 69);
        slot(f.ReleaseEnv, api, 92);
        slot(f.ReleaseStatus, api, 93);
        slot(f.ReleaseMemoryInfo, api, 94);
        slot(f.ReleaseSession, api, 95);
        slot(f.ReleaseValue, api, 96);
        slot(f.ReleaseSessionOptions, api, 100);
        // check itself calls GetErrorMessage and ReleaseStatus, so the table has to be filled
        // before the first call that returns a status.
        if (auto e = check(f.CreateEnv(kLogError, "sorvelimak", &env)); !e.empty()) return e;
        // check is used here to release a possible status; its text is dropped, and a failure does
        // not stop open.
        check(f.DisableTelemetryEvents(
            env));  // and off for this environment, should the switch be ignored
        if (auto e = check(f.CreateCpuMemoryInfo(1 /* arena */, 0 /* default */, &cpu)); !e.empty())
            return e;
        return {};
    }
};

namespace {

// Takes over the session and releases it, but only borrows `ort`. The tensors and the pointer list
// are members that run changes, so one instance must not run on two threads at once.
class OrtNet final : public Net {
public:
    OrtNet(const Runtime::Ort* ort, OrtSession* s, ModelInfo info)
        : ort_(ort), session_(s), info_(std::move(info)) {
        // The model has to name its outputs output0, output1 and so on, in the order of
        // info_.outputs, and its input "input".
        for (size_t i = 0; i < info_.outputs.size(); ++i)
            names_.push_back("output" + std::to_string(i));
        // A second loop, because growing names_ can move the strings and leave earlier c_str
        // pointers dangling. For the same reason names_ must not change after this.
        for (const auto& n : names_) cnames_.push_back(n.c_str());
        bound_.resize(info_.outputs.size());
    }
    ~OrtNet() override {
        release(in_);
        for (auto& b : bound_) release(b.value);
        ort_->f.ReleaseSession(session_);
    }

    bool run(const float* input, std::vector<std::vector<float>>& outputs) override {
        FlushDenormals flush;
        const auto& f = ort_->f;
        // The tensors wrap the caller's buffers; they are made again only when a buffer moved,
        // so a caller that keeps its buffers runs without making anything.
        outputs.resize(info_.outputs.size());
        // The C API wants a mutable pointer even for a tensor that is passed only as an input.
        bool ok = wrap(in_, inAt_, const_cast<float*>(input), count(info_.input), info_.input);
        for (size_t i = 0; ok && i < outputs.size(); ++i) {
            const size_t n = count(info_.outputs[i]);
            // A resize may move the buffer; wrap notices the new address and makes a new tensor.
            if (outputs[i].size() != n) outputs[i].assign(n, 0.f);
            ok = wrap(bound_[i].value, bound_[i].at, outputs[i].data(), n, info_.outputs[i]);
        }
        if (!ok) return false;
        // Output slots that already hold a tensor make Run write into it, so the results land
        // directly in the caller's vectors with no copy afterwards.
        outs_.clear();
        for (const auto& b : bound_) outs_.push_back(b.value);
        const char* inName = "input";
        const std::string e = ort_->check(f.Run(session_, nullptr, &inName, &in_, 1, cnames_.data(),
                                                cnames_.size(), outs_.data()));
        if (!e.empty()) {
            warnOnce(e);
            return false;
        }
        return true;
    }
    Backend backend() const override { return Backend::OnnxRuntime; }

private:
    void release(OrtValue*& v) {
        if (v) ort_->f.ReleaseValue(v);
        v = nullptr;
    }
    // `value` over `n` floats at `data`, made anew when the buffer is another than last time.
    bool wrap(OrtValue*& value, float*& at, float* data, size_t n, const Shape& shape) {
        // Comparing the address is enough: the size and shape come from info_, which stays the
        // same for the life of this net.
        if (value && at == data) return true;
        release(value);
        at = data;
        const std::string e = ort_->check(ort_->f.CreateTensorWithDataAsOrtValue(
            ort_->cpu, data, n * sizeof(float), shape.data(), shape.size(), kFloat, &value));
        if (e.empty()) return true;
        // With no tensor held, the next run tries again even if the buffer has not moved.
        value = nullptr;
        warnOnce(e);
        return false;
    }
    // One warning per net, so a model that fails on every frame does not flood the log.
    void warnOnce(const std::string& e) {
        if (!warned_)
            qWarning().noquote() << "vision:" << QString::fromStdString(info_.file)
                                 << "failed:" << QString::fromStdString(e);
        warned_ = true;
    }
    // An output tensor and the buffer address it was made for, which wrap compares on the next
    // run.
    struct Bound {
        OrtValue* value = nullptr;
        float* at = nullptr;
    };
    const Runtime::Ort* ort_;
    OrtSession* session_;
    ModelInfo info_;
    std::vector<std::string> names_;
    std::vector<const char*> cnames_;
    OrtValue* in_ = nullptr;
    float* inAt_ = nullptr;
    std::vector<Bound> bound_;
    std::vector<OrtValue*> outs_;
    bool warned_ = false;
};

// Runs the same models through OpenCV. Results are copied out of OpenCV's matrices, and its
// exceptions end in a logged false, so callers see the same contract as with OrtNet.
class CvNet final : public Net {
public:
    CvNet(cv::dnn::Net net, ModelInfo info) : net_(std::move(net)), info_(std::move(info)) {
        for (size_t i = 0; i < info_.outputs.size(); ++i)
            names_.push_back("output" + std::to_string(i));
    }
    bool run(const float* input, std::vector<std::vector<float>>& outputs) override {
        FlushDenormals flush;
        try {
            std::vector<int> dims(info_.input.begin(), info_.input.end());
            // Only a header over the caller's floats; building it copies nothing.
            cv::Mat blob(int(dims.size()), dims.data(), CV_32F, const_cast<float*>(input));
            net_.setInput(blob);
            std::vector<cv::Mat> outs;
            net_.forward(outs, names_);
            if (outs.size() != info_.outputs.size()) return false;
            outputs.resize(outs.size());
            for (size_t i = 0; i < outs.size(); ++i) {
                // The copy below reads the matrix as one block, which needs it to be continuous.
                cv::Mat m = outs[i].isContinuous() ? outs[i] : outs[i].clone();
                // A wrong type or element count returns false without a warning, and outputs
                // before this one have already been overwritten.
                if (m.type() != CV_32F || m.total() != count(info_.outputs[i])) return false;
                outputs[i].assign(m.ptr<float>(), m.ptr<float>() + m.total());
            }
            return true;
        } catch (const std::exception& e) {
            if (!warned_)
                qWarning().noquote()
                    << "vision:" << QString::fromStdString(info_.file) << "failed:" << e.what();
            warned_ = true;
            return false;
        }
    }
    Backend backend() const override { return Backend::OpenCv; }

private:
    cv::dnn::Net net_;
    ModelInfo info_;
    std::vector<std::string> names_;
    bool warned_ = false;
};

}  // namespace

// Writes nothing once the variable is "1". Calling this early, before other threads read the
// environment, therefore keeps the later call in Ort::open from changing it under them.
void Runtime::prepare() {
    // The library keeps a device id and an event store under the home folder unless told not
    // to before it makes its environment. Camera-side code must write nothing there.
    if (const char* v = std::getenv("ORT_DISABLE_TELEMETRY"); !v || std::string(v) != "1")
        ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
}

// Asks glibc to hand free heap pages back to the system, keeping no extra padding at the top of
// the heap.
void trimMemory() { malloc_trim(0); }

// A non-empty SORVELIMAK_MODELS wins and is returned unchecked. Otherwise a program in
// /opt/app/bin gets /opt/app/share/sorvelimak/models.
std::string Runtime::modelDir() {
    if (const char* env = std::getenv("SORVELIMAK_MODELS"); env && *env) return env;
    // Under the prefix's share folder, installed or in the build tree; never a path compiled
    // in, which would be the checkout that built it.
    return (fs::path(exeDir()) / "../share/sorvelimak/models").lexically_normal().string();
}

Runtime& Runtime::shared() {
    // Never destroyed: readers kept in other statics may still release their sessions at exit.
    static Runtime* runtime = new Runtime;
    return *runtime;
}

// Starts on OpenCV and switches only after open has succeeded, so backend_ equal to OnnxRuntime
// implies that ort_ is set; load relies on that. A failed open leaves its reason in ortProblem_.
Runtime::Runtime(Backend prefer, std::string ortLibrary) : backend_(Backend::OpenCv) {
    if (prefer != Backend::OnnxRuntime) return;
    if (ortLibrary.empty()) ortLibrary = (fs::path(modelDir()) / "libonnxruntime.so.1").string();
    auto ort = std::make_unique<Ort>();
    ortProblem_ = ort->open(ortLibrary);
    if (ortProblem_.empty()) {
        ort_ = std::move(ort);
        backend_ = Backend::OnnxRuntime;
    } else {
        qWarning().noquote() << QString::fromStdString(
            "vision: ONNX Runtime not used (" + ortProblem_ + "), falling back to OpenCV dnn");
    }
}

Runtime::~Runtime() = default;

Backend Runtime::backend() const { return backend_; }
std::string Runtime::ortProblem() const { return ortProblem_; }

// Returns null on failure, with the reason in `problem` when given and in the log otherwise. An
// empty dirIn means modelDir().
std::unique_ptr<Net> Runtime::load(const ModelInfo& info, const std::string& dirIn,
                                   std::string* problem) const {
    const fs::path dir = dirIn.empty() ? fs::path(modelDir()) : fs::path(dirIn);
    const fs::path path = dir / info.file;
    auto fail = [&](const std::string& why) -> std::unique_ptr<Net> {
        if (problem)
            *problem = why;
        else
            qWarning().noquote() << "vision:" << QString::fromStdString(why);
        return nullptr;
    };
    std::vector<char> bytes;
    // The plain file has to exist for both backends, even when OpenCV goes on to read its own
    // variant.
    if (!readFile(path.string(), bytes))
        return fail("model missing: " + path.string() + " (run scripts/setup)");
    if (backend_ == Backend::OnnxRuntime) {
        const auto& f = ort_->f;
        OrtSessionOptions* opts = nullptr;
        OrtSession* session = nullptr;
        // Each step runs only while e is empty, so the first error survives and the cleanup below
        // happens in one place.
        std::string e = ort_->check(f.CreateSessionOptions(&opts));
        // With a single thread the model runs on the caller's thread, the one whose register
        // FlushDenormals sets.
        if (e.empty()) e = ort_->check(f.SetIntraOpNumThreads(opts, 1));
        if (e.empty()) e = ort_->check(f.SetInterOpNumThreads(opts, 1));
        if (e.empty()) e = ort_->check(f.SetSessionGraphOptimizationLevel(opts, kOptimizeAll));
        // One small image at a time: a growing arena and pre-planned buffers per model only
        // hold memory that a plain allocation per run gives back (measured on the study watch:
        // no CPU saved, 15 to 40 MiB more resident).
        if (e.empty()) e = ort_->check(f.DisableCpuMemArena(opts));
        if (e.empty()) e = ort_->check(f.DisableMemPattern(opts));
        if (e.empty())
            e = ort_->check(
                f.CreateSessionFromArray(ort_->env, bytes.data(), bytes.size(), opts, &session));
        // Options are needed only to create the session, so they go whether or not that worked.
        if (opts) f.ReleaseSessionOptions(opts);
        size_t nIn = 0, nOut = 0;
        // run passes exactly one input and one slot per entry of info.outputs, so a model with
        // other counts is refused here.
        if (e.empty() && (!ort_->check(f.SessionGetInputCount(session, &nIn)).empty() ||
                          !ort_->check(f.SessionGetOutputCount(session, &nOut)).empty() ||
                          nIn != 1 || nOut != info.outputs.size()))
            e = "unexpected inputs or outputs";
        if (!e.empty()) {
            if (session) f.ReleaseSession(session);
            return fail("cannot load " + path.string() + ": " + e);
        }
        bytes = {};
        trimMemory();  // the file and its parsed copies are gone: give their pages back
        return std::make_unique<OrtNet>(ort_.get(), session, info);
    }
    // OpenCV reads a flavour of its own where the converter wrote one.
    fs::path cvPath = path;
    // For example, face.onnx becomes face.cv.onnx.
    cvPath.replace_extension(".cv.onnx");
    // Without a variant the bytes already read are used. One that exists but is empty or
    // unreadable is an error, not a reason to fall back to the plain file.
    if (fs::exists(cvPath) && !readFile(cvPath.string(), bytes))
        return fail("cannot read " + cvPath.string());
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
        // Thrown so that an empty network takes the same way out as a parse error.
        if (net.empty()) throw std::runtime_error("empty network");
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        bytes = {};
        trimMemory();
        return std::make_unique<CvNet>(std::move(net), info);
    } catch (const std::exception& e) {
        std::string why = e.what();
        // Keeps only the first line, as OpenCV's messages can span several.
        if (auto nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
        return fail("cannot load " + path.string() + ": " + why);
    }
}

}  // namespace sv::vision
