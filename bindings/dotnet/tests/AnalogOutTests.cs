using System;
using Kavrix;
using NUnit.Framework;

namespace Kavrix.Tests
{
    /// <summary>Direct D/A writes: the request the device received and its outputs.</summary>
    [TestFixture]
    public class AnalogOutTests : SimFixture
    {
        Device dac;
        Device dio;

        [SetUp]
        public void LoadDevices()
        {
            var devices = LoadBench(Dac, Dio);
            dac = devices[0];
            dio = devices[1];
        }

        [Test]
        public void OneOutputIsOneRequestWithChannelAndCount()
        {
            dac.DacWrite(5, 0x1234);
            var sent = Controls("0xB3");
            Assert.AreEqual(1, sent.Count);
            Assert.AreEqual("out", sent[0]["dir"]);
            Assert.AreEqual("0x1234", sent[0]["value"]);
            Assert.AreEqual("0x0005", sent[0]["index"]);
            Assert.AreEqual(0x1234, StateNumbers(0, "analog_out", "channels")[5]);
        }

        [Test]
        public void SeveralOutputsGoInOneRequest()
        {
            dac.DacWrite(new ushort[] { 7, 2 }, new ushort[] { 0x0ABC, 0x0123 });
            Assert.AreEqual(1, Controls("0xB3").Count, "one multi-direct request");
            var channels = StateNumbers(0, "analog_out", "channels");
            Assert.AreEqual(0x0ABC, channels[7]);
            Assert.AreEqual(0x0123, channels[2]);
            Assert.AreEqual(0, channels[0]);
        }

        [Test]
        public void MismatchedChannelsAndCountsSendNothing()
        {
            Assert.Throws<ArgumentException>(() => dac.DacWrite(new ushort[] { 1, 2 }, new ushort[] { 3 }));
            dac.DacWrite(new ushort[0], new ushort[0]);
            Assert.IsEmpty(Controls("0xB3"));
        }

        [Test]
        public void ADeviceWithoutOutputsSaysSo()
        {
            var e = Assert.Throws<KavrixException>(() => dio.DacWrite(0, 1));
            Assert.AreEqual("DACDirect", e.Function);
            Assert.AreEqual(ErrorCodes.ERROR_BAD_TOKEN_TYPE, e.Code);
            Assert.AreEqual("ERROR_BAD_TOKEN_TYPE", e.CodeName);
            Assert.IsEmpty(Controls("0xB3"));
        }
    }
}
