using System;
using Kavrix;
using NUnit.Framework;

namespace Kavrix.Tests
{
    /// <summary>A/D scans and the configuration block through the Device class, against
    /// inputs set on the bench.</summary>
    [TestFixture]
    public class AnalogInTests : SimFixture
    {
        Device adc;

        [SetUp]
        public void LoadAdc()
        {
            adc = LoadBench(SequenceAdc.Replace("\"analog_in\": {", "\"analog_in\": {\"1\": {\"volts\": 2.5}, \"2\": {\"counts\": [1000]}, "))[0];
            adc.SetScanLimits(0, 3);
            KavrixException.Check("ADC_SetOversample", Native.ADC_SetOversample(adc.Index, 0));
        }

        [Test]
        public void AScanReadsTheBenchInputs()
        {
            var counts = adc.GetScan(4);
            Assert.AreEqual(4, counts.Length);
            Assert.AreEqual(1000, counts[2]);
            var volts = adc.GetScanVolts(4);
            Assert.AreEqual(2.5, volts[1], 0.01);
            Assert.AreEqual(2.5, adc.GetChannelVolts(1), 0.01);
        }

        [Test]
        public void ChannelsOutsideTheScanAreNotAValue()
        {
            adc.SetScanLimits(1, 2);
            Assert.IsNaN(adc.GetChannelVolts(3));
            var e = Assert.Throws<KavrixException>(() => adc.GetChannelVolts(200));
            Assert.AreEqual("ERROR_INVALID_INDEX", e.CodeName);
        }

        [Test]
        public void TheConfigurationBlockRoundTrips()
        {
            var block = adc.GetAdcConfig();
            Assert.GreaterOrEqual(block.Length, 20);
            Assert.AreEqual(0x30, block[18], "start 0 and end 3 in the low nibbles");
            block[19] = 7; // oversample
            Simulator.ClearLog();
            adc.SetAdcConfig(block);
            Assert.AreEqual(7, adc.GetAdcConfig()[19]);
            var sent = Controls("0xBE");
            Assert.AreEqual(1, sent.Count);
            Assert.AreEqual(BitConverter.ToString(block).Replace("-", ""), sent[0]["data"]);
        }

        [TestCase(0)]
        [TestCase(257)]
        public void AChannelCountOutsideTheRangeIsRefused(int count)
        {
            Simulator.ClearLog();
            Assert.Throws<ArgumentOutOfRangeException>(() => adc.GetScan(count));
            Assert.IsEmpty(Log());
        }
    }
}
