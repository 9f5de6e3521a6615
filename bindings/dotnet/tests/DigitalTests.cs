using System;
using Kavrix;
using NUnit.Framework;

namespace Kavrix.Tests
{
    /// <summary>Digital I/O through the Device class: what the device received (the
    /// transfer log) and where its port ended up (its state).</summary>
    [TestFixture]
    public class DigitalTests : SimFixture
    {
        Device dio;

        [SetUp]
        public void LoadDio()
        {
            dio = LoadBench(Dio)[0];
        }

        [Test]
        public void PortRoundTripReachesTheDevice()
        {
            dio.ConfigureDigital(false, new byte[] { 0xFF }, new byte[4]);
            Assert.AreEqual("FF", StateText(0, "dio", "output_mask"));
            Simulator.ClearLog();

            dio.WriteDigital(new byte[] { 0x11, 0x22, 0x33, 0x44 });
            var whole = Controls("0x10");
            Assert.AreEqual(1, whole.Count, "one whole-port request");
            Assert.AreEqual("out", whole[0]["dir"]);
            Assert.AreEqual("11223344", whole[0]["data"]);

            dio.WriteDigitalByte(0, 0xA5);
            dio.WriteDigitalBit(9, true); // byte 1 bit 1: 0x22 has it already
            dio.WriteDigitalBit(8, true);
            Assert.AreEqual("A5233344", StateText(0, "dio", "outputs"));
            CollectionAssert.AreEqual(new byte[] { 0xA5, 0x23, 0x33, 0x44 }, dio.ReadDigital());
            Assert.AreEqual(0x33, dio.ReadDigitalByte(2));
            Assert.IsTrue(dio.ReadDigitalBit(8));
            Assert.IsFalse(dio.ReadDigitalBit(1));
        }

        [Test]
        public void InputLevelsComeFromTheDevice()
        {
            dio = LoadBench(Dio.Replace("}", ", \"digital_in\": \"C3A50000\"}"))[0];
            dio.ConfigureDigital(false, new byte[] { 0x00 }, new byte[4]); // every line an input
            var levels = dio.ReadDigital();
            Assert.AreEqual(0xC3, levels[0]);
            Assert.AreEqual(0xA5, levels[1]);
            Assert.IsTrue(dio.ReadDigitalBit(0));
            Assert.IsFalse(dio.ReadDigitalBit(2));
        }

        [TestCase(0)]
        [TestCase(3)]
        [TestCase(5)]
        public void APortImageOfTheWrongLengthSendsNothing(int length)
        {
            Assert.Throws<ArgumentException>(() => dio.WriteDigital(new byte[length]));
            Assert.IsEmpty(Controls("0x10"));
        }

        [Test]
        public void ALineBeyondThePortIsRefusedAndChangesNothing()
        {
            dio.WriteDigital(new byte[] { 1, 2, 3, 4 });
            Simulator.ClearLog();
            var e = Assert.Throws<KavrixException>(() => dio.WriteDigitalBit(32, true));
            Assert.AreEqual("DIO_Write1", e.Function);
            Assert.AreEqual(487u, e.Code);
            Assert.AreEqual("ERROR_INVALID_ADDRESS", e.CodeName);
            Assert.IsEmpty(Controls("0x10"));
            Assert.AreEqual("01020304", StateText(0, "dio", "outputs"));
        }

        [Test]
        public void ACounterTakesItsModeAndLoad()
        {
            dio.CounterModeLoad(0, 1, 2, 1234);
            var m = System.Text.RegularExpressions.Regex.Matches(SectionOf(0, "counters"), "\\{\"load\":(\\d+),\"mode\":(\\d+)");
            Assert.AreEqual("1234", m[1].Groups[1].Value, "block 0 counter 1's load");
            Assert.AreEqual("2", m[1].Groups[2].Value, "and mode");
            Assert.AreEqual("0", m[0].Groups[1].Value, "counter 0 untouched");
            var e = Assert.Throws<KavrixException>(() => dio.CounterRead(9, 0));
            Assert.AreEqual("CTR_8254Read", e.Function);
            Assert.AreEqual("ERROR_INVALID_ADDRESS", e.CodeName);
        }

        [Test]
        public void FrequencyOutputProgramsTheCounters()
        {
            double got = dio.StartOutputFrequency(0, 1000.0);
            Assert.AreEqual(1000.0, got, 1e-6);
            Assert.AreEqual(got, double.Parse(StateValue(0, "counters", "counter2_output_hz"),
                                              System.Globalization.CultureInfo.InvariantCulture), 1e-6);
            Assert.AreEqual(0.0, dio.StartOutputFrequency(0, 0));
            Assert.AreEqual(0.0, double.Parse(StateValue(0, "counters", "counter2_output_hz"),
                                              System.Globalization.CultureInfo.InvariantCulture));
        }
    }
}
