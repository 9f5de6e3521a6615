// Simulated firmware of this family: A/D converter: configuration block, scans, bulk acquisition.
#include <stdexcept>

#include "sim/Model.h"
#include "sim/analog_in/AdcModel.h"

namespace kavrix::sim {

std::vector<ModelFactory> AnalogInModels() {
  return {{{"analog_in"}, [](const DeviceSpec& desc) -> std::unique_ptr<Model> {
             const Json* inputs = desc.models.contains("analog_in") ? &desc.models.at("analog_in") : nullptr;
             const auto product = AdcProductOf(desc.pid);
             // A product with no A/D converter gets no model, unless the bench gives it an
             // "analog_in" key, which throws and names the product id.
             if (!product) {
               if (inputs) throw std::invalid_argument("analog_in: the device " + HexWord(desc.pid, 4) + " has no analog input");
               return nullptr;
             }
             // ParseAdcBench gets a null Json when the bench has no "analog_in" key.
             return std::make_unique<AdcModel>(*product, ParseAdcBench(inputs ? *inputs : Json(), *product));
           }}};
}

}  // namespace kavrix::sim
