#pragma once
// Runs one converted ONNX model on one thread, through ONNX Runtime when its library loads and
// is the pinned version, else through OpenCV dnn. Nothing here throws: a failure is an empty
// result, and the reason goes to the log once.

#include <memory>
#include <string>
#include <vector>

namespace sv::vision {

enum class Backend { OnnxRuntime, OpenCv };

// The shape of one tensor, e.g. {1, 3, 128, 128}.
using Shape = std::vector<int64_t>;

class Net {
public:
    virtual ~Net() = default;
    // `input` holds product(inputShape) floats (NCHW unless the model says otherwise).
    // On success `outputs` gets one vector per declared output, each exactly the declared size.
    virtual bool run(const float* input, std::vector<std::vector<float>>& outputs) = 0;
    virtual Backend backend() const = 0;
};

struct ModelInfo {
    std::string file;            // file name inside the models folder, e.g. "face_detector.onnx"
    Shape input;                 // the one input's shape
    std::vector<Shape> outputs;  // output shapes, in the model's output order
};

class Runtime {
public:
    // The ONNX Runtime version this build speaks to; any other version is refused.
    static constexpr const char* kOrtVersion = "1.31.1";

    // Where models are looked for: $SORVELIMAK_MODELS, else share/sorvelimak/models under the
    // installed program's prefix, else the folder the build was set up with, else models/
    // beside the executable.
    static std::string modelDir();

    // Readies the process for the runtime without loading it (its telemetry stays off).
    // Cheap; best called on the main thread before other threads read the environment.
    static void prepare();

    // The process-wide runtime. `prefer` picks the backend when both are available; OpenCV is
    // used whenever ONNX Runtime cannot be loaded.
    static Runtime& shared();
    explicit Runtime(Backend prefer = Backend::OnnxRuntime, std::string ortLibrary = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Backend backend() const;
    // Why ONNX Runtime is not in use (empty when it is).
    std::string ortProblem() const;

    // Loads a model from `dir` (modelDir() when empty). Null when the file is missing,
    // unreadable or does not match the info; the reason goes to `problem` when given, else to
    // the log.
    std::unique_ptr<Net> load(const ModelInfo& info, const std::string& dir = {},
                              std::string* problem = nullptr) const;

    struct Ort;  // the loaded library (opaque)

private:
    std::unique_ptr<Ort> ort_;
    Backend backend_;
    std::string ortProblem_;
};

// Hands freed heap pages back to the system: after a model has loaded, and when the camera
// stops, so the process stays small between checks.
void trimMemory();

}  // namespace sv::vision
