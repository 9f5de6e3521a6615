using System;

namespace Kavrix
{
    /// <summary>A library function returned a code other than 0.</summary>
    [Serializable]
    public class KavrixException : Exception
    {
        /// <summary>The exported function that failed, e.g. "DIO_WriteAll".</summary>
        public string Function { get; private set; }
        /// <summary>The code it returned.</summary>
        public uint Code { get; private set; }
        /// <summary>The code's name, e.g. "ERROR_INVALID_INDEX"; "UNKNOWN" for a code the
        /// library does not define.</summary>
        public string CodeName { get; private set; }

        public KavrixException(string function, uint code)
            : base(string.Format("{0} failed: {1} ({2})", function, ErrorCodes.NameOf(code) ?? "UNKNOWN", code))
        {
            Function = function;
            Code = code;
            CodeName = ErrorCodes.NameOf(code) ?? "UNKNOWN";
        }

        /// <summary>Throws for a code other than 0.</summary>
        public static void Check(string function, uint code)
        {
            if (code != 0)
                throw new KavrixException(function, code);
        }
    }
}
